import { useRef, type ReactNode, type Ref } from "react";
import { useTranslation } from "react-i18next";
import * as Popover from "@radix-ui/react-popover";
import { Tip } from "../../components/Tip";
import { PlusIcon, SpinnerIcon } from "../../components/Icons";
import { shortcutDisplay } from "../../utils/format";
import { MAX_MESSAGE_LENGTH } from "./editorText";
import { MessageFoot } from "./MessageEditor";

/** The "Commit" button that opens the commit pop-over; its tip names the shortcut. */
export function CommitTrigger(props: {
  ref: Ref<HTMLButtonElement>;
  shortcut: string | undefined;
  running: boolean;
  testId: string;
}) {
  const { t } = useTranslation();
  return (
    <Tip content={props.shortcut ? shortcutDisplay(props.shortcut) : null}>
      <Popover.Trigger asChild>
        <button
          ref={props.ref}
          type="button"
          className="button primary small-button"
          disabled={props.running}
          data-testid={props.testId}
        >
          {props.running ? <SpinnerIcon size={12} /> : <PlusIcon size={12} />}
          <span>{t("Commit")}</span>
        </button>
      </Popover.Trigger>
    </Tip>
  );
}

/** The pop-over with its message box (focused on opening) and the box's foot:
 *  Enter commits, Shift+Enter starts a new line. `children` come before the box. */
export function CommitPopoverContent(props: {
  text: string;
  onTextChange: (text: string) => void;
  onEnter: () => void;
  placeholder: string;
  testId: string;
  children?: ReactNode;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  return (
    <Popover.Portal>
      <Popover.Content
        className="commit-popover"
        side="bottom"
        align="end"
        sideOffset={6}
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          area.current?.focus();
        }}
      >
        {props.children}
        <textarea
          ref={area}
          className="commit-popover-input"
          rows={3}
          value={props.text}
          maxLength={MAX_MESSAGE_LENGTH}
          placeholder={props.placeholder}
          data-testid={props.testId}
          onChange={(e) => props.onTextChange(e.target.value.slice(0, MAX_MESSAGE_LENGTH))}
          onKeyDown={(e) => {
            if (e.key === "Backspace") e.stopPropagation();
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              props.onEnter();
            }
          }}
        />
        <MessageFoot length={props.text.length} />
      </Popover.Content>
    </Popover.Portal>
  );
}
