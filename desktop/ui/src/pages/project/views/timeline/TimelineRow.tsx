import { memo, useMemo, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import * as ContextMenu from "@radix-ui/react-context-menu";
import * as Tooltip from "@radix-ui/react-tooltip";
import { Tip } from "../../../../components/Tip";
import { PencilIcon, CheckIcon, DashIcon, DotsIcon, OpenFolderIcon, SwitchIcon, BranchIcon } from "../../../../components/Icons";
import { showToast } from "../../../../components/toast";
import { ChangeList } from "../../ChangeList";
import { LineEditor } from "../../LineEditor";
import { MarkPicker } from "../../MarkPicker";
import { changeRecords, commitPlaceholder } from "../../changes";
import { afterCommit, commit, editAction, markChange, selectCommit, switchAction } from "../../operations";
import { useCommitsTable, useProjectState } from "../../state";
import { EDIT_FAILED_TITLE, type CommitRecord } from "../../types";
import { CommitContextMenu, CommitMenuItems, openProjectFolder, sameCommitShown } from "../commitMenu";
import { wantsMessageTip } from "./rows";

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
    <Tip content={t("Switch to this commit")} side="right">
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

/** The message on one line; the whole text in a tooltip when it has several lines or
 *  is cut. */
function MessageText({ message }: { message: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [open, setOpen] = useState(false);
  const onOpenChange = (o: boolean) => {
    const el = ref.current;
    const cut = !!el && el.scrollWidth > el.clientWidth;
    setOpen(o && wantsMessageTip(message, cut));
  };
  return (
    <Tooltip.Root delayDuration={200} open={open} onOpenChange={onOpenChange}>
      <Tooltip.Trigger asChild>
        <span ref={ref} className="message-text" data-testid="message-text">
          {message}
        </span>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip message-tip timeline-tip" sideOffset={6}>
          {message}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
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
      <MessageText message={c.message} />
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

function ActionsCell({ c, active, children }: { c: CommitRecord; active: boolean; children: number }) {
  const { t } = useTranslation();
  const setViewType = useCommitsTable((s) => s.setViewType);
  if (active) {
    return (
      <button
        type="button"
        className="icon-button"
        data-testid="open-folder"
        onClick={(e) => (e.stopPropagation(), openProjectFolder())}
      >
        <OpenFolderIcon size={15} />
      </button>
    );
  }
  if (children > 1) {
    return (
      <Tip content={t("The current commit has more than 1 child node")}>
        <button
          type="button"
          className="icon-button"
          data-testid="to-relationship-view"
          onClick={(e) => (e.stopPropagation(), setViewType("logicMap"))}
        >
          <BranchIcon size={15} />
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

interface RowProps {
  c: CommitRecord;
  active: boolean;
  children: number;
  selected: boolean;
}

function CommitRowBody({ c, active, children, selected }: RowProps) {
  const onClick = (e: MouseEvent) => selectCommit(c, !(e.ctrlKey || e.metaKey));
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <div
          className={["commit-row", selected ? "selected" : "", active ? "active" : ""].join(" ")}
          data-testid="commit-row"
          data-hash={c.hash}
          data-selected-commit={selected ? "true" : undefined}
          data-active-commit={active ? "true" : undefined}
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
      <CommitContextMenu c={c} canDelete={!active && children <= 1} />
    </ContextMenu.Root>
  );
}

/** A commit's row, drawn again only when what it shows changes. */
export const CommitRow = memo(
  CommitRowBody,
  (a, b) =>
    sameCommitShown(a.c, b.c) &&
    a.children === b.children &&
    a.active === b.active &&
    a.selected === b.selected,
);

/** The link is cut from the left (right-to-left box): a left-to-right mark first keeps
 *  the path's leading "/" where it belongs instead of at the far end. */
const ltr = (path: string) => `\u200e${path}`;

export function WorkingCopyRow({ hasCommits }: { hasCommits: boolean }) {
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
            <span className="short-path link" title={project.location} data-testid="working-copy-folder" onClick={openProjectFolder}>
              {ltr(project.location)}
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
