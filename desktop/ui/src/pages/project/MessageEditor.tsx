import { useEffect, useMemo, useRef, useState } from "react";
import { MAX_MESSAGE_LENGTH, onceASecond } from "./editorText";


/** Three-row editor of a commit's message (sidebar, graph nodes). Enter or leaving
 *  it submits; an unchanged text cancels. */
export function MessageEditor(props: {
  defaultText: string;
  disabled?: boolean;
  onSubmit: (text: string) => void;
  onCancel: () => void;
  placeholder?: string;
}) {
  const { defaultText, disabled } = props;
  const [text, setText] = useState(defaultText.trim());
  const ref = useRef<HTMLTextAreaElement>(null);
  const handlers = useRef(props);
  handlers.current = props;
  // Escape closes for good: the blur that follows must not submit.
  const closed = useRef(false);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    el.scrollTop = el.scrollHeight;
  }, []);

  const submit = useMemo(
    () =>
      onceASecond((value: string) => {
        if (closed.current) return;
        const trimmed = value.trim();
        if (trimmed === handlers.current.defaultText.trim()) handlers.current.onCancel();
        else if (trimmed) handlers.current.onSubmit(value);
        else handlers.current.onCancel();
      }),
    [],
  );

  return (
    <div className="message-editor">
      <textarea
        ref={ref}
        className="message-editor-input"
        rows={3}
        value={text}
        maxLength={MAX_MESSAGE_LENGTH}
        placeholder={props.placeholder}
        disabled={disabled}
        data-testid="message-editor"
        onChange={(e) => setText(e.target.value.slice(0, MAX_MESSAGE_LENGTH))}
        onBlur={() => submit(text)}
        onKeyDown={(e) => {
          if (e.key === "Backspace") e.stopPropagation();
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            submit(text);
          } else if (e.key === "Escape") {
            e.preventDefault();
            closed.current = true;
            props.onCancel();
          }
        }}
      />
      <MessageFoot length={text.length} />
    </div>
  );
}

/** Under a message box: how long the text is of the most it may be, and the key that submits. */
export function MessageFoot({ length }: { length: number }) {
  return (
    <div className="message-editor-foot">
      <span className="editor-counter">
        {length}/{MAX_MESSAGE_LENGTH}
      </span>
      <span className="editor-enter">⏎</span>
    </div>
  );
}
