import { useState } from "react";
import { useTranslation } from "react-i18next";
import { CloseIcon } from "../../components/Icons";
import { showToast } from "../../components/toast";
import { addEntry, MAX_ENTRY_LENGTH, removeEntry, type IgnoreKind } from "./ignoreLists";

/** One list of ignored file types or folders: its rows, an input and "Add". */
export function IgnoreEditor(props: { kind: IgnoreKind; list: string[]; onChange: (list: string[]) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const types = props.kind === "fileTypes";

  const add = () => {
    const outcome = addEntry(props.list, text, props.kind, t);
    if (outcome.kind === "ignore") return;
    setText("");
    if (outcome.kind === "error") showToast({ title: outcome.text, destructive: outcome.destructive });
    else props.onChange(outcome.list);
  };

  return (
    <div className="ignore-editor" data-testid={`ignore-editor-${props.kind}`}>
      {props.list.length > 0 && (
        <div className="ignore-table">
          {props.list.map((entry) => (
            <div key={entry} className="ignore-row">
              <span className="ignore-entry">{entry}</span>
              <button
                type="button"
                className="icon-button small ignore-delete"
                aria-label={t("Delete")}
                onClick={() => props.onChange(removeEntry(props.list, entry))}
              >
                <CloseIcon size={12} />
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="ignore-add">
        <input
          className="input"
          value={text}
          maxLength={MAX_ENTRY_LENGTH}
          placeholder={t(types ? "Add Ignored File Type placeholder" : "Add Ignored Folder placeholder")}
          data-testid={`ignore-input-${props.kind}`}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="button primary" onClick={add}>
          {t(types ? "Add Ignored File Type" : "Add Ignored Folder")}
        </button>
      </div>
    </div>
  );
}
