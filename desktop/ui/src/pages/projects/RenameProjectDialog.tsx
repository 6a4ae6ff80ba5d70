import { useState } from "react";
import { useMatch, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { Modal } from "../../components/Modal";
import { PathField } from "../../components/PathField";
import { SpinnerIcon } from "../../components/Icons";
import { notice, showToast } from "../../components/toast";
import { invoke, errorText } from "../../services/command";
import { renamePath } from "../../services/shell";
import { dirname, join } from "../../services/path";
import { folderRenameError, validateProjectName } from "../../projects/validation";
import { refreshProjectsEverywhere } from "../../projects/operations";
import type { Project } from "../../projects/types";
import { reloadOpenProject } from "../project/operations";
import { SyncFolderNameCheckbox, useSyncFolderName } from "./SyncFolderNameCheckbox";

export function RenameProjectDialog(props: { project: Project; onClose: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const onProjectPage = useMatch("/project/:projectId") !== null;
  const { project, onClose } = props;
  const [name, setName] = useState(project.name);
  const [sync, setSync] = useSyncFolderName();
  const [running, setRunning] = useState(false);

  const shownPath = sync ? join(dirname(project.location), name) : project.location;

  const confirm = async () => {
    const invalid = validateProjectName(name);
    if (invalid) {
      notice.error(t(invalid));
      return;
    }
    const newName = name.trim();
    setRunning(true);
    try {
      if (!sync) {
        await invoke("rename_project", { id: project.id, name: newName });
      } else {
        const current = await invoke<Project>("get_project", { id: project.id });
        const path = join(dirname(current.location), newName);
        try {
          await renamePath(current.location, path);
        } catch (err) {
          throw typeof err === "string" ? folderRenameError(err) : err;
        }
        await invoke("rename_project", { id: project.id, name: newName, path });
      }
      if (onProjectPage) {
        navigate(`/project/${project.id}`);
        await reloadOpenProject(project.id);
      }
      refreshProjectsEverywhere();
      showToast({ title: t("Project renamed succeessfully") });
    } catch (err) {
      if (onProjectPage) navigate(`/project/${project.id}`);
      const text = errorText(err);
      if (text) notice.error(text);
      else console.error("rename project", err);
    } finally {
      setRunning(false);
      onClose();
    }
  };

  return (
    <Modal
      open
      title={t("Rename Project")}
      onClose={onClose}
      width={425}
      footer={
        <button className="button primary" onClick={confirm} disabled={running} data-testid="rename-confirm">
          {running && <SpinnerIcon size={14} />}
          <span>{t("Confirm")}</span>
        </button>
      }
    >
      <label className="field-label">{t("Project Name")}</label>
      <input
        className="input"
        value={name}
        autoFocus
        data-testid="rename-name"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && confirm()}
      />
      <label className="field-label">{t("Project Path")}</label>
      <PathField value={shownPath} />
      <SyncFolderNameCheckbox checked={sync} onChange={setSync} testId="rename-sync-folder" />
    </Modal>
  );
}
