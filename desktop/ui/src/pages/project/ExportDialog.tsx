import { useState } from "react";
import { useTranslation } from "react-i18next";
import * as Dialog from "@radix-ui/react-dialog";
import { invoke } from "../../services/command";
import { useListen } from "../../services/events";
import { openDialog } from "../../services/shell";
import { PathField } from "../../components/PathField";
import { exportName, splitFilePath } from "./exportName";
import type { Project } from "../../projects/types";
import type { CommitRecord } from "./types";

type ExportState = "not_started" | "exporting" | "export_success";

interface Progress {
  progress: number;
  file_path: string;
}

export function ExportDialog(props: { project: Project; commit: CommitRecord; onClose: () => void }) {
  const { t } = useTranslation();
  const { project, commit, onClose } = props;
  const [name, setName] = useState(() => exportName(project.name, commit.time));
  const [folder, setFolder] = useState(project.location);
  const [state, setState] = useState<ExportState>("not_started");
  const [progress, setProgress] = useState<Progress>({ progress: 0, file_path: "" });

  useListen(
    "on_export_commit_progress_update",
    (payload) => {
      const p = payload as Partial<Progress> | null;
      if (p) setProgress({ progress: Number(p.progress) || 0, file_path: p.file_path ?? "" });
    },
    true,
    true,
  );

  const reselect = async () => {
    const picked = await openDialog({ directory: true, defaultPath: project.location }).catch(() => null);
    if (typeof picked === "string") setFolder(picked);
  };

  const confirm = async () => {
    setState("exporting");
    try {
      await invoke("export_commit", {
        directory: project.location,
        commitHash: commit.hash,
        exportName: name,
        exportDir: folder,
      });
      setState("export_success");
    } catch (err) {
      // The dialog stays in its exporting state until Cancel.
      console.error("export_commit", err);
    }
  };

  const cancel = async () => {
    await invoke("cancel_export").catch((e) => console.error("cancel_export", e));
    onClose();
  };

  const title =
    state === "not_started" ? t("Export commit") : state === "exporting" ? t("Exporting") : t("Export successful");
  const [head, tail] = splitFilePath(progress.file_path);

  return (
    <Dialog.Root open onOpenChange={(o) => !o && state !== "exporting" && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content
          className="modal export-dialog"
          style={{ maxWidth: 580 }}
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => state === "exporting" && e.preventDefault()}
          onPointerDownOutside={(e) => state === "exporting" && e.preventDefault()}
        >
          <div className="modal-header">
            <Dialog.Title className="modal-title">{title}</Dialog.Title>
          </div>
          <div className="modal-body">
            {state === "not_started" && (
              <>
                <label className="field-label">{t("Export name")}</label>
                <input
                  className="input"
                  style={{ width: 360 }}
                  value={name}
                  data-testid="export-name"
                  onChange={(e) => setName(e.target.value)}
                />
                <label className="field-label">{t("Export directory")}</label>
                <div className="field-row">
                  <PathField value={folder} />
                  <button className="button" onClick={reselect}>
                    {t("Reselect")}
                  </button>
                </div>
              </>
            )}
            {state === "exporting" && (
              <div className="export-progress">
                <div className="progress-line">
                  <div className="progress-bar" style={{ width: 462 }}>
                    <div className="progress-fill" style={{ width: `${Math.min(100, progress.progress)}%` }} />
                  </div>
                  <span className="progress-text">{progress.progress.toFixed(2)}%</span>
                </div>
                <div className="export-file" title={progress.file_path}>
                  <span className="export-file-head">{head}</span>
                  <span className="export-file-tail">{tail}</span>
                </div>
              </div>
            )}
            {state === "export_success" && (
              <p className="modal-text">{t("Commit successfully exported to the target location")}</p>
            )}
          </div>
          <div className="modal-footer">
            {state === "not_started" && (
              <button className="button primary" onClick={confirm} disabled={!name.trim() || !folder} data-testid="export-confirm">
                {t("Confirm")}
              </button>
            )}
            {state === "exporting" && (
              <button className="button" onClick={cancel} data-testid="export-cancel">
                {t("Cancel")}
              </button>
            )}
            {state === "export_success" && (
              <button
                className="button primary"
                data-testid="export-open-folder"
                onClick={() => {
                  invoke("open", { path: folder }).catch(console.error);
                  onClose();
                }}
              >
                {t("Open target directory")}
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
