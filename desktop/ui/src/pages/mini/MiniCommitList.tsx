import { forwardRef, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Tip } from "../../components/Tip";
import { FolderIcon, PencilIcon, SpinnerIcon } from "../../components/Icons";
import { PathDisplay } from "../../components/PathDisplay";
import { openWithDefault } from "../../services/tools";
import { formatDate } from "../../utils/format";
import { MARK_COLORS } from "../project/MarkPicker";
import { MessageEditor } from "../project/MessageEditor";
import { editAction, switchAction } from "../project/operations";
import { useProjectState } from "../project/state";
import type { CommitRecord } from "../project/types";

const openFolder = (location: string) => openWithDefault(location).catch((e) => console.error("open", e));

const SwitchIcon = ({ size = 14 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
    <path d="M4 12a8 8 0 0 1 14-5.3L20 9M20 4v5h-5M20 12a8 8 0 0 1-14 5.3L4 15M4 20v-5h5" />
  </svg>
);

function CommitCard({ commit, active, location }: { commit: CommitRecord; active: boolean; location: string }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [switching, setSwitching] = useState(false);
  const card = useRef<HTMLDivElement>(null);

  // The active commit scrolls into view when it becomes active and is not fully shown.
  useEffect(() => {
    const el = card.current;
    const list = el?.closest(".mini-commits");
    if (!active || !el || !list) return;
    const r = el.getBoundingClientRect();
    const l = list.getBoundingClientRect();
    if (r.top < l.top || r.bottom > l.bottom) el.scrollIntoView?.({ block: "nearest" });
  }, [active]);

  const submit = async (text: string) => {
    setSaving(true);
    await editAction(commit.hash, text, true);
    setSaving(false);
    setEditing(false);
  };

  const color = commit.mark ? MARK_COLORS[commit.mark.name] : undefined;
  return (
    <div ref={card} className={active ? "mini-card active" : "mini-card"} data-testid="mini-commit-card">
      <div className="mini-card-head">
        <span className="mini-card-time">{formatDate(new Date(commit.time), "yyyy-mm-dd HH:MM")}</span>
        <span className="mini-card-actions">
          {saving && <SpinnerIcon size={12} />}
          {!editing && (
            <button type="button" className="icon-button small mini-card-edit" aria-label={t("Modify")} onClick={() => setEditing(true)}>
              <PencilIcon size={12} />
            </button>
          )}
          {active ? (
            <Tip content={t("Open folder")}>
              <button type="button" className="icon-button small" data-testid="mini-open-folder" onClick={() => openFolder(location)}>
                <FolderIcon size={13} />
              </button>
            </Tip>
          ) : (
            <Tip content={t("Switch to this commit")}>
              <button
                type="button"
                className="icon-button small"
                data-testid="mini-switch"
                disabled={switching}
                onClick={() => switchAction(commit, setSwitching, true)}
              >
                {switching ? <SpinnerIcon size={13} /> : <SwitchIcon size={13} />}
              </button>
            </Tip>
          )}
        </span>
      </div>
      {editing ? (
        <MessageEditor
          defaultText={commit.message}
          placeholder={t("Enter description then ⏎ to commit")}
          disabled={saving}
          onSubmit={submit}
          onCancel={() => setEditing(false)}
        />
      ) : (
        <Tip content={<div className="mini-message-tip">{commit.message}</div>}>
          <div className="mini-card-message">
            {color && <span className="mini-mark-dot" style={{ background: color }} />}
            {commit.message}
          </div>
        </Tip>
      )}
    </div>
  );
}

/** The detected project's commits, newest first. */
export const MiniCommitList = forwardRef<HTMLDivElement>(function MiniCommitList(_props, ref) {
  const { t } = useTranslation();
  const commits = useProjectState((s) => s.commits);
  const active = useProjectState((s) => s.activeCommit);
  const dirty = useProjectState((s) => s.dirty);
  const location = useProjectState((s) => s.project?.location ?? "");
  const loaded = useProjectState((s) => s.commitsLoaded);
  // Until the list is read, "No commits" and the hint of an empty project would be wrong.
  if (!loaded && location) {
    return (
      <div className="mini-commits empty" ref={ref}>
        <div className="mini-muted">{t("Loading")}</div>
      </div>
    );
  }
  if (!commits.length) {
    return (
      <div className="mini-commits empty" ref={ref}>
        <div className="mini-muted">{t("No commits")}</div>
        {!dirty && location && (
          <div className="mini-modify-hint">
            <span>{t("Modify at")}</span>
            <span className="mini-modify-path">
              <PathDisplay path={location} onClick={() => openFolder(location)} />
            </span>
            <span>{t("Modify the file")}</span>
          </div>
        )}
      </div>
    );
  }
  return (
    <div className="mini-commits" ref={ref} data-testid="mini-commits">
      {commits.map((c) => (
        <CommitCard key={c.hash} commit={c} active={c.hash === active} location={location} />
      ))}
    </div>
  );
});
