import { useEffect, useRef, useState, type ReactNode } from "react";
import { useListen } from "../../services/events";
import { settingsRead, useSetting } from "../../services/settings";
import { windowCall } from "../../services/window";
import { ListIcon } from "../../components/Icons";
import { editorRows, MAX_MESSAGE_LENGTH } from "./editorText";
import { currentChangeSummary } from "./operations";

/** One-line-first editor of commit messages (working copy, expanded dialog, message
 *  cells). Enter submits the trimmed text; an empty text or Escape cancels. */
export function LineEditor(props: {
  defaultText: string;
  placeholder?: string;
  disabled?: boolean;
  onSubmit: (text: string) => void;
  onCancel?: () => void;
  /** The change list behind the trigger icon at the editor's left. */
  panel?: ReactNode;
  /** A trigger icon with an action of its own instead of the panel. */
  onTrigger?: () => void;
  onTextChange?: (text: string) => void;
  testId?: string;
}) {
  const { defaultText, placeholder, disabled, onSubmit, onCancel, panel, onTrigger, onTextChange, testId } = props;
  const [text, setText] = useState(defaultText.trim());
  const [panelOpen, setPanelOpen] = useState(false);
  const ref = useRef<HTMLTextAreaElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const [preFill] = useSetting<boolean>("pre_fill_default_text_to_commit_input");

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);

  useEffect(() => onTextChange?.(text), [text, onTextChange]);

  useEffect(() => {
    if (preFill === true) {
      const summary = currentChangeSummary();
      if (summary) setText(summary);
    }
  }, [preFill]);

  const submit = (value = text) => {
    const trimmed = value.trim();
    if (trimmed) onSubmit(trimmed);
    else {
      setText(defaultText.trim());
      onCancel?.();
    }
  };
  const submitRef = useRef(submit);
  submitRef.current = submit;

  // A click anywhere outside the editor submits; it also closes the panel.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (boxRef.current?.contains(e.target as Node)) return;
      setPanelOpen(false);
      if (!disabled) submitRef.current();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [disabled]);

  useListen("create_commit", async () => {
    windowCall("set_focus").catch(() => undefined);
    if (disabled) return;
    if (await settingsRead<boolean>("auto_commit_when_using_shortcut_keys")) {
      const value = text.trim() || currentChangeSummary();
      if (value) onSubmit(value);
    } else {
      ref.current?.focus();
    }
  }, true, true);

  const rows = editorRows(text);
  return (
    <div className="line-editor" ref={boxRef} data-testid={testId}>
      <div className="line-editor-box">
        {(panel || onTrigger) && (
          <button
            type="button"
            className="icon-button small"
            data-testid="change-list-trigger"
            onClick={() => (onTrigger ? onTrigger() : setPanelOpen((o) => !o))}
          >
            <ListIcon size={14} />
          </button>
        )}
        <textarea
          ref={ref}
          className="line-editor-input"
          value={text}
          rows={rows}
          maxLength={MAX_MESSAGE_LENGTH}
          placeholder={placeholder}
          disabled={disabled}
          onChange={(e) => setText(e.target.value.slice(0, MAX_MESSAGE_LENGTH))}
          onKeyDown={(e) => {
            if (e.key === "Backspace") e.stopPropagation();
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              submit();
            } else if (e.key === "Escape") {
              e.preventDefault();
              setText(defaultText.trim());
              onCancel?.();
            }
          }}
        />
        <span className="editor-counter">
          {text.length}/{MAX_MESSAGE_LENGTH}
        </span>
        <span className="editor-enter">⏎</span>
      </div>
      {panel && panelOpen && (
        <div className="line-editor-panel" style={{ top: `calc(100% + ${4 + (rows - 1) * 20}px)` }}>
          {panel}
        </div>
      )}
    </div>
  );
}
