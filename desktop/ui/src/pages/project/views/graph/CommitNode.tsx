import { memo, useState } from "react";
import { useTranslation } from "react-i18next";
import * as ContextMenu from "@radix-ui/react-context-menu";
import * as Popover from "@radix-ui/react-popover";
import { Tip } from "../../../../components/Tip";
import { PencilIcon, SpinnerIcon, OpenFolderIcon, SwitchIcon } from "../../../../components/Icons";
import { MarkPicker } from "../../MarkPicker";
import { MessageEditor } from "../../MessageEditor";
import { commitTimeText } from "../../Sidebar";
import { editAction, markChange, selectCommit, switchAction } from "../../operations";
import { useProjectState } from "../../state";
import type { CommitRecord } from "../../types";
import { CommitContextMenu, openProjectFolder, sameCommitShown } from "../commitMenu";
import { scrollCreateNodeIntoMiddle } from "../scroll";

/** After a switch or an edit, a folder that still has changes brings the create node
 *  into view. */
function revealCreateNodeWhenDirty() {
  if (useProjectState.getState().dirty) scrollCreateNodeIntoMiddle();
}

function NodeButton({ c, active }: { c: CommitRecord; active: boolean }) {
  const { t } = useTranslation();
  const [switching, setSwitching] = useState(false);
  if (active) {
    return (
      <button
        type="button"
        className="icon-button node-button"
        data-testid="node-open-folder"
        onClick={(e) => (e.stopPropagation(), openProjectFolder())}
      >
        <OpenFolderIcon size={14} />
      </button>
    );
  }
  const run = async () => {
    if (switching) return;
    await switchAction(c, setSwitching);
    revealCreateNodeWhenDirty();
  };
  return (
    <Tip content={t("Switch to this commit")} delay={700}>
      <button
        type="button"
        className="icon-button node-button"
        data-testid="node-switch"
        onClick={(e) => (e.stopPropagation(), run())}
      >
        {switching ? <SpinnerIcon size={16} /> : <SwitchIcon size={14} />}
      </button>
    </Tip>
  );
}

function NodeEditor({ c }: { c: CommitRecord }) {
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const submit = async (text: string) => {
    setRunning(true);
    await editAction(c.hash, text).catch((err) => console.error("edit", err));
    setRunning(false);
    setOpen(false);
    revealCreateNodeWhenDirty();
  };
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button
          type="button"
          className="icon-button node-button node-pencil hover-only"
          data-testid="node-edit"
          onClick={(e) => e.stopPropagation()}
        >
          <PencilIcon size={12} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="node-editor-popover" sideOffset={4} onClick={(e) => e.stopPropagation()}>
          <MessageEditor
            defaultText={c.message}
            disabled={running}
            onSubmit={submit}
            onCancel={() => setOpen(false)}
          />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

interface NodeProps {
  c: CommitRecord;
  active: boolean;
  selected: boolean;
  /** On the path from the root to the first selected commit. */
  ancestor: boolean;
  children: number;
}

function CommitNodeBody({ c, active, selected, ancestor, children }: NodeProps) {
  const classes = ["graph-node", selected ? "selected" : "", ancestor ? "ancestor" : "", active ? "active" : ""];
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <div
          className={classes.join(" ")}
          data-testid="graph-node"
          data-hash={c.hash}
          data-selected-commit={selected ? "true" : undefined}
          data-active-commit={active ? "true" : undefined}
          onClick={(e) => {
            e.stopPropagation();
            selectCommit(c, !(e.ctrlKey || e.metaKey));
          }}
        >
          <div className="node-top">
            <span className="node-time">{commitTimeText(c.time)}</span>
            <NodeButton c={c} active={active} />
          </div>
          <div className="node-bottom">
            <Tip content={c.message} delay={300} className="tooltip message-tip node-tip">
              <span className="node-message" data-testid="node-message">
                {c.message}
              </span>
            </Tip>
            <NodeEditor c={c} />
            <MarkPicker mark={c.mark} hideIndicator onChange={(m) => markChange(c.hash, m)} />
          </div>
        </div>
      </ContextMenu.Trigger>
      <CommitContextMenu c={c} canDelete={!active && children <= 1} />
    </ContextMenu.Root>
  );
}

export const CommitNode = memo(
  CommitNodeBody,
  (a, b) =>
    sameCommitShown(a.c, b.c) &&
    a.active === b.active &&
    a.selected === b.selected &&
    a.ancestor === b.ancestor &&
    a.children === b.children,
);
