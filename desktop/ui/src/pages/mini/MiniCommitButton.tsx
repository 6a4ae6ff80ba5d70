import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as Popover from "@radix-ui/react-popover";
import { notice } from "../../components/toast";
import { emit, useListen } from "../../services/events";
import { settingsRead, useSetting, type Shortcuts } from "../../services/settings";
import { mainWindowExists, toMiniMode } from "../../services/window";
import { CommitPopoverContent, CommitTrigger } from "../project/CommitPopover";
import { commit, currentChangeSummary, loadActiveCommit, loadCommits, statusCheck } from "../project/operations";

/** What follows a commit made in the panel: reload, check, tell the entry bar. */
async function afterMiniCommit(onDone: () => void): Promise<void> {
  await loadCommits();
  await loadActiveCommit();
  await statusCheck();
  emit("checkNeedCommit").catch((e) => console.error(e));
  onDone();
}

/** The panel's "Commit" button with its pop-over editor. */
export function MiniCommitButton({ onCommitted }: { onCommitted: () => void }) {
  const { t } = useTranslation();
  const [shortcuts] = useSetting<Shortcuts>("shortcuts");
  const [preFill] = useSetting<boolean>("pre_fill_default_text_to_commit_input");
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [running, setRunning] = useState(false);
  const button = useRef<HTMLButtonElement>(null);

  const run = async (message: string) => {
    if (!message.trim()) return;
    setOpen(false);
    setRunning(true);
    try {
      await commit(message.trim());
      setText("");
    } catch (err) {
      console.error("commit", err);
      notice.error(t("Failed to create commit"));
    }
    setRunning(false);
    await afterMiniCommit(onCommitted);
  };

  const openPopover = () => {
    setOpen(true);
    if (preFill === true) {
      const summary = currentChangeSummary();
      if (summary) setText(summary);
    }
  };

  // The project page answers the shortcut while a main window exists.
  useListen(
    "create_commit",
    async () => {
      if (running || (await mainWindowExists())) return;
      if (await settingsRead<boolean>("auto_commit_when_using_shortcut_keys")) {
        const message = text.trim() || currentChangeSummary();
        if (message) run(message);
        return;
      }
      toMiniMode(true);
      if (!open) {
        openPopover();
        button.current?.scrollIntoView?.({ block: "nearest" });
      }
    },
    true,
    true,
  );

  return (
    <Popover.Root open={open} onOpenChange={(o) => (o ? openPopover() : setOpen(false))}>
      <CommitTrigger ref={button} shortcut={shortcuts?.create_commit} running={running} testId="mini-commit-button" />
      <CommitPopoverContent
        text={text}
        onTextChange={setText}
        onEnter={() => run(text)}
        placeholder={t("Enter description then ⏎ to commit")}
        testId="mini-commit-input"
      />
    </Popover.Root>
  );
}
