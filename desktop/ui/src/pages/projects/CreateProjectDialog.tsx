import { useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import { Modal } from "../../components/Modal";
import { PathField } from "../../components/PathField";
import { SpinnerIcon } from "../../components/Icons";
import { notice } from "../../components/toast";
import { invoke, errorText } from "../../services/command";
import { openDialog, renamePath } from "../../services/shell";
import { basename, dirname, join } from "../../services/path";
import { settingsRead } from "../../services/settings";
import { SS, takeSession } from "../../services/storage";
import { useProjectList } from "../../store/projectList";
import type { CreateDialogOptions } from "../../store/dialogs";
import { availabilityMessage, checkAvailability } from "../../projects/availability";
import { removeProject } from "../../projects/operations";
import { NO_TAG } from "../../projects/types";
import { SyncFolderNameCheckbox, useSyncFolderName } from "./SyncFolderNameCheckbox";

function unique(list: string[]): string[] {
  return [...new Set(list)];
}

async function ignoreLists(id: string): Promise<{ fileTypes: string[]; folders: string[] }> {
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x) => typeof x === "string") : []);
  const perProject = (v: unknown) =>
    v && typeof v === "object" ? list((v as Record<string, unknown>)[id]) : [];
  const [types, folders, pTypes, pFolders] = await Promise.all([
    settingsRead("ignored_file_types"),
    settingsRead("ignored_folders"),
    settingsRead("project_ignored_file_types"),
    settingsRead("project_ignored_folders"),
  ]);
  return {
    fileTypes: unique([...list(types), ...perProject(pTypes)]),
    folders: unique([...list(folders), ...perProject(pFolders)]),
  };
}

export function CreateProjectDialog(props: { options: CreateDialogOptions; onClose: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { options, onClose } = props;
  const projects = useProjectList((s) => s.projects);
  const [folder, setFolder] = useState("");
  const [name, setName] = useState("");
  const [sync, setSync] = useSyncFolderName();
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    const preset = takeSession(SS.createProjectLocation);
    if (preset) setFolder(preset);
    // Opening starts with no folder unless one was handed over.
  }, []);

  useEffect(() => {
    if (folder) setName(options.presetName ?? basename(folder));
  }, [folder, options.presetName]);

  const check = useMemo(
    () => (folder ? checkAvailability(folder, projects.map((p) => p.location)) : null),
    [folder, projects],
  );
  const base = basename(folder);
  const newPath = folder ? join(dirname(folder), name) : "";
  const showSync = !!folder && name !== base && check?.code === "OK";
  const moveFolder = showSync && sync && !!name && !!newPath && newPath !== folder;
  const canConfirm = !!folder && check?.code === "OK" && !creating;

  const pick = async () => {
    try {
      const picked = await openDialog({ directory: true, defaultPath: folder || undefined });
      const p = Array.isArray(picked) ? picked[0] : picked;
      if (p) setFolder(p);
    } catch (err) {
      console.error("pick folder", err);
    }
  };

  const confirm = async () => {
    if (!canConfirm) return;
    setCreating(true);
    try {
      if (options.relinkId) await removeProject(options.relinkId, true);
      let directory = folder;
      if (moveFolder) {
        await renamePath(folder, newPath);
        directory = newPath;
      }
      const id = await invoke<string>("initialize_repository", {
        directory,
        name: name || undefined,
        id: options.relinkId,
      });
      const { fileTypes, folders } = await ignoreLists(id);
      await invoke("update_project_ignore", { directory, fileTypes, folders });
      const selected = useProjectList.getState().selectedTagId;
      if (selected && selected !== NO_TAG) {
        await invoke("update_project_tag_ids", { id, tagIds: [selected] });
      }
      onClose();
      navigate(`/project/${id}`);
      options.onDone?.();
    } catch (err) {
      const text = errorText(err);
      if (text) notice.error(text);
      else console.error("create project", err);
      // Part of the work may have been done: the check must see what is registered now.
      useProjectList.getState().loadProjects();
    } finally {
      setCreating(false);
    }
  };

  const message = check ? availabilityMessage(check, t) : "";

  return (
    <Modal
      open
      title={options.title ?? t("Create Project")}
      onClose={onClose}
      width={480}
      footer={
        <button className="button primary" disabled={!canConfirm} onClick={confirm} data-testid="create-confirm">
          {creating && <SpinnerIcon size={14} />}
          <span>{t("Confirm")}</span>
        </button>
      }
    >
      <label className="field-label">{t("Project Path")}</label>
      <div className="field-row">
        <PathField value={moveFolder ? newPath : folder} placeholder={t("Select a folder")} />
        <button className={canConfirm ? "button" : "button primary"} onClick={pick} data-testid="pick-folder">
          {folder ? t("Reselect") : t("Select")}
        </button>
      </div>
      {folder && (
        <>
          <label className="field-label">{t("Project Name")}</label>
          <input
            className="input"
            value={name}
            data-testid="project-name"
            onChange={(e) => setName(e.target.value)}
          />
        </>
      )}
      {showSync && (
        <SyncFolderNameCheckbox checked={sync} onChange={setSync} testId="sync-folder-name" />
      )}
      {message && (
        <div className="availability-message" data-testid="availability-message">
          {message}
        </div>
      )}
    </Modal>
  );
}
