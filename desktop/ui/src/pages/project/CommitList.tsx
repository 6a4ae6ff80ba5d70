import { useMemo, useState, type ComponentType, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import * as ContextMenu from "@radix-ui/react-context-menu";
import { Tip } from "../../components/Tip";
import { PencilIcon } from "../../components/Icons";
import { showToast } from "../../components/toast";
import { openWithDefault } from "../../services/tools";
import { ChangeList } from "./ChangeList";
import { LineEditor } from "./LineEditor";
import { MarkPicker } from "./MarkPicker";
import { CheckIcon, DashIcon, DotsIcon, OpenFolderIcon, SwitchIcon } from "./icons";
import { changeRecords, commitPlaceholder } from "./changes";
import { childrenCounts } from "./selection";
import { useCommitDialogs } from "./commitDialogs";
import { afterCommit, commit, editAction, markChange, selectCommit, switchAction } from "./operations";
import { useCommitsTable, useProjectLayout, useProjectState } from "./state";
import { EDIT_FAILED_TITLE, type CommitRecord } from "./types";

function openFolder() {
  const p = useProjectState.getState().project;
  if (p) openWithDefault(p.location).catch((e) => console.error("open", e));
}

function SwitchButton({ c, active }: { c: CommitRecord; active: boolean }) {
  const { t } = useTranslation();
  const [switching, setSwitching] = useState(false);
  if (active) {
    return (
      <span className="switch-cell active" data-testid="active-mark">
        <CheckIcon size={16} />
      </span>
    );
  }
  return (
    <Tip content={t("Switch to this commit")}>
      <button
        type="button"
        className="icon-button switch-button"
        data-testid="switch-button"
        onClick={(e) => {
          e.stopPropagation();
          if (!switching) switchAction(c, setSwitching);
        }}
      >
        <SwitchIcon size={15} className={switching ? "spin" : undefined} />
      </button>
    </Tip>
  );
}

function MessageCell({ c }: { c: CommitRecord }) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState(false);
  const [running, setRunning] = useState(false);
  const submit = async (text: string) => {
    setRunning(true);
    try {
      await editAction(c.hash, text);
    } catch (err) {
      showToast({ title: EDIT_FAILED_TITLE, description: String(err), destructive: true });
    } finally {
      setRunning(false);
      setEditing(false);
    }
  };
  if (editing) {
    return (
      <div className="message-cell" onClick={(e) => e.stopPropagation()}>
        <LineEditor
          defaultText={c.message}
          placeholder={t("Enter description then ⏎ to commit")}
          disabled={running}
          onSubmit={submit}
          onCancel={() => setEditing(false)}
          testId="message-line-editor"
        />
      </div>
    );
  }
  return (
    <div className="message-cell">
      <span className="message-text" title={c.message}>
        {c.message}
      </span>
      <button
        type="button"
        className="icon-button small hover-only"
        data-testid="edit-message"
        onClick={(e) => {
          e.stopPropagation();
          setEditing(true);
        }}
      >
        <PencilIcon size={12} />
      </button>
    </div>
  );
}

// The items of the row's menu button and of its right-click menu.
type MenuItem = ComponentType<{
  className: string;
  title?: string;
  "data-testid": string;
  onSelect: () => void;
  children: ReactNode;
}>;

function CommitMenuItems({ c, canDelete, Item }: { c: CommitRecord; canDelete: boolean; Item: MenuItem }) {
  const { t } = useTranslation();
  const { openDelete, openExport } = useCommitDialogs();
  return (
    <>
      <Item
        className={canDelete ? "menu-item" : "menu-item faded"}
        title={canDelete ? undefined : t("undeletable：currently a working commit or has more than 1 child node")}
        data-testid="menu-delete"
        onSelect={() => canDelete && openDelete(c)}
      >
        {t("Delete")}
      </Item>
      <Item className="menu-item" data-testid="menu-export" onSelect={() => openExport(c)}>
        {t("Export")}
      </Item>
    </>
  );
}

function ActionsCell({ c, active, children }: { c: CommitRecord; active: boolean; children: number }) {
  const { t } = useTranslation();
  const setViewType = useCommitsTable((s) => s.setViewType);
  if (active) {
    return (
      <button type="button" className="icon-button" data-testid="open-folder" onClick={(e) => (e.stopPropagation(), openFolder())}>
        <OpenFolderIcon size={15} />
      </button>
    );
  }
  if (children > 1) {
    return (
      <Tip content={t("The current commit has more than 1 child node")}>
        <button type="button" className="icon-button" onClick={(e) => (e.stopPropagation(), setViewType("logicMap"))}>
          <DotsIcon size={15} />
        </button>
      </Tip>
    );
  }
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="icon-button" data-testid="commit-menu" onClick={(e) => e.stopPropagation()}>
          <DotsIcon size={15} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" onClick={(e) => e.stopPropagation()}>
          <CommitMenuItems c={c} canDelete Item={DropdownMenu.Item} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function CommitRow({ c, active, children, selected }: { c: CommitRecord; active: boolean; children: number; selected: boolean }) {
  const onClick = (e: MouseEvent) => selectCommit(c, !(e.ctrlKey || e.metaKey));
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <div
          className={["commit-row", selected ? "selected" : "", active ? "active" : ""].join(" ")}
          data-testid="commit-row"
          data-hash={c.hash}
          onClick={onClick}
        >
          <div className="col-switch">
            <SwitchButton c={c} active={active} />
          </div>
          <div className="col-graph">
            <span className="bullet" />
          </div>
          <MessageCell c={c} />
          <div className="col-mark">
            <MarkPicker mark={c.mark} hideIndicator onChange={(m) => markChange(c.hash, m)} />
          </div>
          <div className="col-time">{new Date(c.time).toLocaleString()}</div>
          <div className="col-actions">
            <ActionsCell c={c} active={active} children={children} />
          </div>
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu" onClick={(e) => e.stopPropagation()}>
          <CommitMenuItems
            c={c}
            canDelete={!active && children <= 1}
            Item={ContextMenu.Item}
          />
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function WorkingCopyRow({ hasCommits }: { hasCommits: boolean }) {
  const { t } = useTranslation();
  const dirty = useProjectState((s) => s.dirty);
  const changeMap = useProjectState((s) => s.changeMap);
  const project = useProjectState((s) => s.project);
  const [committing, setCommitting] = useState(false);
  const records = useMemo(() => changeRecords(changeMap), [changeMap]);

  const submit = async (message: string) => {
    setCommitting(true);
    let newId: string | null = null;
    try {
      newId = await commit(message);
    } catch (err) {
      console.error("commit", err);
    }
    setCommitting(false);
    await afterCommit(newId);
  };

  let body;
  if (committing) body = <div className="creating-bar">{t("Creating commit, please wait")}</div>;
  else if (dirty)
    body = (
      <LineEditor
        defaultText=""
        placeholder={commitPlaceholder(records, t)}
        onSubmit={submit}
        panel={records.length ? <ChangeList records={records} /> : undefined}
        testId="working-copy-editor"
      />
    );
  else
    body = (
      <div className="no-changes">
        {t("No changes to folder")}
        {!hasCommits && project && (
          <>
            {t(",")}
            {t("Modify at")}{" "}
            <span className="short-path link" title={project.location} onClick={openFolder}>
              {project.location}
            </span>
            {t("Modify the file")}
          </>
        )}
      </div>
    );

  return (
    <div className={dirty ? "commit-row working-copy dirty" : "commit-row working-copy"} data-testid="working-copy-row">
      <div className="col-switch" />
      <div className="col-graph">
        <span className={dirty ? "folder-state changed" : "folder-state"} />
      </div>
      <div className="message-cell wide">{body}</div>
      <div className="col-mark" />
      <div className="col-time">
        <DashIcon size={14} />
      </div>
      <div className="col-actions" />
    </div>
  );
}

/** The commits newest first under the working-copy row, with the commit actions. */
export function CommitList() {
  const { t } = useTranslation();
  const commits = useProjectState((s) => s.commits);
  const activeCommit = useProjectState((s) => s.activeCommit);
  const selected = useCommitsTable((s) => s.selected);
  const sidebarExpanded = useProjectLayout((s) => s.sidebarExpanded);
  const counts = useMemo(() => childrenCounts(commits), [commits]);
  const selectedIds = new Set(selected.map((c) => c.hash));

  return (
    <div
      className="commit-list-area"
      id="timeline-table-container"
      onClick={() => !sidebarExpanded && selectCommit(null, true)}
    >
      <div className="commit-table" onClick={(e) => e.stopPropagation()}>
        <div className="commit-row header">
          <div className="col-switch" />
          <div className="col-graph" />
          <div className="message-cell">{t("Description")}</div>
          <div className="col-mark" />
          <div className="col-time">{t("Time")}</div>
          <div className="col-actions" />
        </div>
        <WorkingCopyRow hasCommits={commits.length > 0} />
        {commits.length === 0 ? (
          <div className="no-commits">{t("No commits")}</div>
        ) : (
          commits.map((c) => (
            <CommitRow
              key={c.hash}
              c={c}
              active={c.hash === activeCommit}
              children={counts.get(c.hash) ?? 0}
              selected={selectedIds.has(c.hash)}
            />
          ))
        )}
      </div>
    </div>
  );
}
