import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { DEFAULT_COVER, PencilIcon, ZoomIcon } from "../../components/Icons";
import { Modal } from "../../components/Modal";
import { formatDate } from "../../utils/format";
import { MarkPicker } from "./MarkPicker";
import { MessageEditor } from "./MessageEditor";
import { commitCoverUrl } from "./covers";
import { useCommitDialogs } from "./commitDialogs";
import { editAction, markChange } from "./operations";
import { useCommitsTable, useProjectLayout, useProjectState } from "./state";
import type { CommitRecord } from "./types";

export function commitTimeText(time: string): string {
  const d = new Date(time);
  return Number.isNaN(d.getTime()) ? "" : formatDate(d, "yyyy-mm-dd HH:MM");
}

/** The commit the sidebar shows: the first selected, else the active one; when the
 *  list no longer holds it, the one shown before stays. */
function useShownCommit(): CommitRecord | null {
  const selected = useCommitsTable((s) => s.selected);
  const commits = useProjectState((s) => s.commits);
  const active = useProjectState((s) => s.activeCommit);
  const last = useRef<CommitRecord | null>(null);
  const wanted = selected[0]?.hash ?? active;
  const found = commits.find((c) => c.hash === wanted) ?? null;
  if (found) last.current = found;
  else if (!commits.length) last.current = null;
  return found ?? last.current;
}

export function CoverPreview({ url, onClose }: { url: string; onClose: () => void }) {
  const [zoom, setZoom] = useState(1);
  return (
    <Modal open title="" onClose={onClose} width={900}>
      <div className="cover-preview" onWheel={(e) => setZoom((z) => Math.max(0.5, z + (e.deltaY < 0 ? 0.5 : -0.5)))}>
        <img src={url} alt="" style={{ transform: `scale(${zoom})` }} />
      </div>
      <div className="cover-preview-controls">
        <button className="button" onClick={() => setZoom((z) => Math.max(0.5, z - 0.5))}>−</button>
        <span>{Math.round(zoom * 100)}%</span>
        <button className="button" onClick={() => setZoom((z) => z + 0.5)}>+</button>
      </div>
    </Modal>
  );
}

export function SidebarCover({ directory, commit }: { directory: string; commit: CommitRecord }) {
  const [url, setUrl] = useState<string | null>(null);
  const [preview, setPreview] = useState(false);
  const coverVersion = useCommitDialogs((s) => s.coverVersion);
  const openCover = useCommitDialogs((s) => s.openCover);

  useEffect(() => {
    let live = true;
    setUrl(null);
    commitCoverUrl(directory, commit.hash).then(
      (u) => live && setUrl(u),
      (err) => console.error("commit cover", err),
    );
    // A result for a commit no longer shown is dropped.
    return () => {
      live = false;
    };
  }, [directory, commit.hash, coverVersion]);

  return (
    <div className="sidebar-cover">
      <img
        src={url ?? DEFAULT_COVER}
        alt=""
        data-testid="sidebar-cover"
        onError={(e) => (e.currentTarget.src = DEFAULT_COVER)}
      />
      <div className="cover-veil" onClick={() => setPreview(true)}>
        <ZoomIcon size={20} />
      </div>
      <button
        type="button"
        className="icon-button small cover-pencil"
        data-testid="sidebar-cover-edit"
        onClick={(e) => {
          e.stopPropagation();
          openCover(commit);
        }}
      >
        <PencilIcon size={12} />
      </button>
      {preview && <CoverPreview url={url ?? DEFAULT_COVER} onClose={() => setPreview(false)} />}
    </div>
  );
}

export function Sidebar() {
  const { t } = useTranslation();
  const expanded = useProjectLayout((s) => s.sidebarExpanded);
  const project = useProjectState((s) => s.project);
  const loaded = useProjectState((s) => s.commitsLoaded);
  const commit = useShownCommit();
  const [editing, setEditing] = useState(false);
  const [running, setRunning] = useState(false);

  useEffect(() => setEditing(false), [commit?.hash]);

  const submit = async (text: string) => {
    if (!commit) return;
    setRunning(true);
    const shownSelected = useCommitsTable.getState().selected[0]?.hash === commit.hash;
    const result = await editAction(commit.hash, text).catch((err) => {
      console.error("edit", err);
      return null;
    });
    setRunning(false);
    setEditing(false);
    if (result && shownSelected) {
      const c = result.commits.find((x) => x.hash === result.newId);
      if (c) useCommitsTable.getState().setSelected([c]);
    }
  };

  return (
    <aside className={expanded ? "project-sidebar expanded" : "project-sidebar"} data-testid="project-sidebar">
      <div className="sidebar-inner">
        {!project || !commit ? (
          <div className="sidebar-empty">{project && !loaded ? t("Loading") : t("No commits")}</div>
        ) : (
          <>
            <SidebarCover directory={project.location} commit={commit} />
            <div className="sidebar-line">
              <span className="sidebar-time">{commitTimeText(commit.time)}</span>
              <button
                type="button"
                className="icon-button small hover-only"
                data-testid="sidebar-edit"
                onClick={() => setEditing(true)}
              >
                <PencilIcon size={12} />
              </button>
              <MarkPicker mark={commit.mark} onChange={(m) => markChange(commit.hash, m)} />
            </div>
            {editing ? (
              <MessageEditor
                key={commit.hash}
                defaultText={commit.message}
                disabled={running}
                onSubmit={submit}
                onCancel={() => setEditing(false)}
              />
            ) : (
              <div className="sidebar-message" data-testid="sidebar-message">
                {commit.message}
              </div>
            )}
          </>
        )}
      </div>
    </aside>
  );
}
