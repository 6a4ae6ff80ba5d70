import { useEffect, useRef, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../components/Modal";
import { SpinnerIcon } from "../../components/Icons";
import { showToast } from "../../components/toast";
import { useListen } from "../../services/events";
import { basename } from "../../services/path";
import { readFile } from "../../services/shell";
import { setCommitCover, singleImage } from "./covers";
import type { CommitRecord } from "./types";

const PICTURE_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  svg: "image/svg+xml",
};

/** Files the desktop shell handed over after a drop; only a lone picture is read. */
async function droppedFiles(paths: string[]): Promise<File[]> {
  const type = paths.length === 1 ? PICTURE_TYPES[paths[0].split(".").pop()?.toLowerCase() ?? ""] : undefined;
  if (!type) return paths.map((p) => new File([], basename(p)));
  return [new File([(await readFile(paths[0])) as BlobPart], basename(paths[0]), { type })];
}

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
  const zone = useRef<HTMLDivElement>(null);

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

  // The desktop window's pages get no contents of a drop from another program;
  // the shell hands over the dropped files' paths and where they were dropped.
  useListen("file_drop", (payload) => {
    const { paths, x, y } = payload as { paths: string[]; x: number; y: number };
    const r = zone.current?.getBoundingClientRect();
    if (!r || x < r.left || x > r.right || y < r.top || y > r.bottom) return;
    droppedFiles(paths).then(
      (files) => takeRef.current(files),
      (err) => console.error("read dropped cover", err),
    );
  });

  // (a drop of files from another program into the desktop window carries only
  // their addresses: the shell's hand-over brings the files)
  const types = (e: DragEvent) => Array.from(e.dataTransfer.types);
  const hasFiles = (e: DragEvent) => types(e).includes("Files") || types(e).includes("text/uri-list");

  return (
    <Modal open title={t("Modify the annotation image")} onClose={onClose} width={480}>
      <div
        ref={zone}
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
          const files = Array.from(e.dataTransfer.files);
          if (files.length || types(e).includes("Files")) take(files);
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
