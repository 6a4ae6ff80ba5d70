import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as Popover from "@radix-ui/react-popover";
import * as Dialog from "@radix-ui/react-dialog";
import { ExpandIcon } from "../../components/Icons";
import { notice } from "../../components/toast";
import { useListen } from "../../services/events";
import { settingsRead, useSetting, type Shortcuts } from "../../services/settings";
import { windowCall } from "../../services/window";
import { ChangeList } from "./ChangeList";
import { CommitPopoverContent, CommitTrigger } from "./CommitPopover";
import { LineEditor } from "./LineEditor";
import { changeRecords, changeText } from "./changes";
import { afterCommit, commit, currentChangeSummary } from "./operations";
import { useProjectState } from "./state";

type Stage = "closed" | "popover" | "dialog";

/** The create node's "Commit" control: a popover editor, expandable into a dialog
 *  with the change list. */
export function CommitButton() {
  const { t } = useTranslation();
  const changeMap = useProjectState((s) => s.changeMap);
  const records = useMemo(() => changeRecords(changeMap), [changeMap]);
  const [shortcuts] = useSetting<Shortcuts>("shortcuts");
  const [preFill] = useSetting<boolean>("pre_fill_default_text_to_commit_input");
  const [stage, setStage] = useState<Stage>("closed");
  const [text, setText] = useState("");
  const [running, setRunning] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const reopen = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(reopen.current), []);

  const run = async (message: string) => {
    setStage("closed");
    setRunning(true);
    let newId: string | null = null;
    try {
      newId = await commit(message);
      setText("");
    } catch (err) {
      console.error("commit", err);
      notice.error(t("Failed to create commit"));
    }
    setRunning(false);
    await afterCommit(newId);
  };

  const openPopover = () => {
    setStage("popover");
    if (preFill === true) {
      const summary = currentChangeSummary();
      if (summary) setText(summary);
    }
  };

  useListen(
    "create_commit",
    async () => {
      windowCall("set_focus").catch(() => undefined);
      if (running) return;
      if (stage !== "dialog" && (await settingsRead<boolean>("auto_commit_when_using_shortcut_keys"))) {
        const message = text.trim() || currentChangeSummary();
        if (message) run(message);
      } else if (stage === "closed") {
        button.current?.click();
        button.current?.scrollIntoView?.({ block: "center", inline: "center" });
      }
    },
    true,
    true,
  );

  // Shown only while the folder has changes, so there is always a change text.
  const placeholder = changeText(records, t) + t(",") + t("Enter description then ⏎ to commit");

  return (
    <>
      <Popover.Root open={stage === "popover"} onOpenChange={(o) => (o ? openPopover() : setStage("closed"))}>
        <CommitTrigger ref={button} shortcut={shortcuts?.create_commit} running={running} testId="commit-button" />
        <CommitPopoverContent
          text={text}
          onTextChange={setText}
          onEnter={() => {
            if (text.trim()) run(text.trim());
          }}
          placeholder={placeholder}
          testId="commit-popover-input"
        >
          <button type="button" className="icon-button small" data-testid="commit-expand" onClick={() => setStage("dialog")}>
            <ExpandIcon size={12} />
          </button>
        </CommitPopoverContent>
      </Popover.Root>
      <Dialog.Root
        open={stage === "dialog"}
        onOpenChange={(o) => {
          if (o) return;
          setStage("closed");
          reopen.current = setTimeout(() => setStage((s) => (s === "closed" ? "popover" : s)), 200);
        }}
      >
        <Dialog.Portal>
          <Dialog.Overlay className="modal-overlay" />
          <Dialog.Content className="modal commit-dialog" style={{ maxWidth: 680 }} aria-describedby={undefined}>
            <Dialog.Title className="visually-hidden">{t("Create Commit")}</Dialog.Title>
            <LineEditor
              defaultText={text}
              placeholder={running ? t("Creating commit, please wait") : placeholder}
              disabled={running}
              onSubmit={run}
              onTrigger={() => setStage("popover")}
              onTextChange={setText}
              testId="commit-dialog-editor"
            />
            <ChangeList records={records} />
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}
