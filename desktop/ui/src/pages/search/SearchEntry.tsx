import { useState } from "react";
import { useTranslation } from "react-i18next";
import { CloseIcon, SearchIcon } from "../../components/Icons";
import { useSetting, type Shortcuts } from "../../services/settings";
import { shortcutDisplay } from "../../utils/format";
import { SearchDialog } from "./SearchDialog";
import "./search.css";

/** The header's commit search field; focusing it opens the search dialog. */
export function CommitSearchEntry() {
  const { t } = useTranslation();
  const [shortcuts] = useSetting<Shortcuts>("shortcuts");
  const [entryText, setEntryText] = useState("");
  const [dialogText, setDialogText] = useState("");
  const [open, setOpen] = useState(false);
  const accel = shortcuts?.global_search;
  const placeholder = accel ? `${t("Search")} (${shortcutDisplay(accel)})` : t("Search");
  return (
    <>
      <div className="search-box commit-search-entry">
        <SearchIcon size={14} className="search-icon" />
        <input
          id="search-commits-entry-input"
          value={entryText}
          placeholder={placeholder}
          spellCheck={false}
          autoComplete="off"
          readOnly
          onFocus={(e) => {
            e.currentTarget.blur();
            setOpen(true);
          }}
        />
        {entryText && (
          <button
            className="search-clear"
            aria-label={t("Clear")}
            data-testid="search-entry-clear"
            onClick={() => {
              setEntryText("");
              setDialogText("");
            }}
          >
            <CloseIcon size={12} />
          </button>
        )}
      </div>
      <SearchDialog
        open={open}
        text={dialogText}
        onText={setDialogText}
        onClose={() => {
          setOpen(false);
          setEntryText(dialogText);
        }}
      />
    </>
  );
}
