import { useEffect, useRef, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../components/Modal";
import { SpinnerIcon } from "../../components/Icons";
import { showToast } from "../../components/toast";
import { setCommitCover, singleImage } from "./covers";
import type { CommitRecord } from "./types";

/** "Modify the annotation image": paste, drop or choose one picture. */
export function CommitCoverDialog(props: {
  directory: string;
  commit: CommitRecord;
  onClose: () => void;
  onSaved: (hash: string, url: string) => void;
}) {
  const { t } = useTranslation();
  const { directory, commit, onClose, onSaved } = props;
  const [dragging, setDragging] = useState(false);
  const [saving, setSaving] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  const take = async (files: File[]) => {
    const file = singleImage(files);
    if (!file) {
      showToast({ title: t("Please select one image"), destructive: true });
      return;
    }
    setSaving(true);
    try {
      const url = await setCommitCover(directory, commit.hash, new Uint8Array(await file.arrayBuffer()));
      onSaved(commit.hash, url);
      onClose();
    } catch (err) {
      // The dialog stays open.
      console.error("set commit cover", err);
    } finally {
      setSaving(false);
    }
  };
  const takeRef = useRef(take);
  takeRef.current = take;

  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      const files = Array.from(e.clipboardData?.files ?? []);
      if (files.length) {
        e.preventDefault();
        takeRef.current(files);
      }
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  }, []);

  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer.types).includes("Files");

  return (
    <Modal open title={t("Modify the annotation image")} onClose={onClose} width={480}>
      <div
        className={dragging ? "drop-zone dragging" : "drop-zone"}
        data-testid="cover-drop-zone"
        onDragOver={(e) => {
          if (!hasFiles(e)) return;
          e.preventDefault();
          setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={(e) => {
          e.preventDefault();
          setDragging(false);
          if (hasFiles(e)) take(Array.from(e.dataTransfer.files));
        }}
      >
        {saving ? (
          <SpinnerIcon size={24} />
        ) : (
          <>
            <span className="drop-text">{t("Paste or drag the image here")}</span>
            <button className="button" onClick={() => input.current?.click()}>
              {t("Choose Image")}
            </button>
          </>
        )}
        <input
          ref={input}
          type="file"
          accept="image/*"
          multiple
          hidden
          data-testid="cover-file-input"
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            e.target.value = "";
            if (files.length) take(files);
          }}
        />
      </div>
    </Modal>
  );
}
