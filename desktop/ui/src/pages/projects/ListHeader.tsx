import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useProjectList } from "../../store/projectList";
import { useDialogs } from "../../store/dialogs";
import { ChevronDownIcon, CloseIcon, PlusIcon, SearchIcon } from "../../components/Icons";
import { Tip } from "../../components/Tip";
import { useSetting, type Shortcuts } from "../../services/settings";
import { shortcutDisplay } from "../../utils/format";
import { NO_TAG } from "../../projects/types";
import { createDoneHandler } from "./createDone";

const NO_TAG_COLOR = "#E2E8F0";

export function ProjectListHeaderLeft() {
  const { t } = useTranslation();
  const { tags, tagFilterShown, selectedTagId, selectTag, toggleTagFilter, loadTags } =
    useProjectList();

  useEffect(() => {
    if (tagFilterShown && tags.length === 0) loadTags();
  }, [tagFilterShown, tags.length, loadTags]);

  const chip = (id: string, name: string, color: string) => {
    const selected = selectedTagId === id;
    return (
      <Tip key={id} content={name}>
        <button
          className={selected ? "filter-chip selected" : "filter-chip"}
          style={selected ? { background: color } : { borderTopColor: color }}
          data-tag-id={id}
          onClick={() => selectTag(selected ? null : id)}
        >
          <span className="filter-chip-text">{name}</span>
        </button>
      </Tip>
    );
  };

  return (
    <div className="list-header-left">
      <button
        className={selectedTagId ? "all-projects-pill" : "all-projects-pill active"}
        onClick={() => selectTag(null)}
      >
        {t("All Projects")}
      </button>
      <button
        className="icon-button tag-filter-toggle"
        aria-label={t("Tags")}
        aria-expanded={tagFilterShown}
        onClick={toggleTagFilter}
      >
        <ChevronDownIcon size={16} style={{ transform: tagFilterShown ? "rotate(180deg)" : undefined }} />
      </button>
      {tagFilterShown && (
        <div className="tag-filter-bar">
          {tags.map((tag) => chip(tag.id, tag.name || t("Empty"), tag.color))}
          {chip(NO_TAG, t("No tags"), NO_TAG_COLOR)}
        </div>
      )}
    </div>
  );
}

export function useShortcuts(): Shortcuts | undefined {
  return useSetting<Shortcuts>("shortcuts")[0];
}

/** The header's button (with its element id and a two-line tooltip) or the
 *  empty list's (tooltip: the shortcut alone). */
export function CreateProjectButton({ inHeader = false }: { inHeader?: boolean }) {
  const { t } = useTranslation();
  const shortcuts = useShortcuts();
  const openCreate = useDialogs((s) => s.openCreate);
  const accel = shortcuts?.create_project;
  return (
    <Tip
      content={
        inHeader ? (
          <div className="tip-lines">
            <div>{t("Create Project")}</div>
            {accel && <div className="tip-shortcut">{shortcutDisplay(accel)}</div>}
          </div>
        ) : accel ? (
          shortcutDisplay(accel)
        ) : null
      }
    >
      <button
        id={inHeader ? "create-project-button" : undefined}
        className="button primary"
        onClick={() => openCreate({ onDone: createDoneHandler("Create project successful") })}
      >
        <PlusIcon size={14} />
        <span>{t("Create Project")}</span>
      </button>
    </Tip>
  );
}

export function ProjectListHeaderRight() {
  const { t } = useTranslation();
  const { searchText, setSearchText } = useProjectList();
  const shortcuts = useShortcuts();
  const input = useRef<HTMLInputElement>(null);
  const accel = shortcuts?.global_search;
  const placeholder = accel ? `${t("Search")} (${shortcutDisplay(accel)})` : t("Search");
  return (
    <>
      <div className="search-box">
        <SearchIcon size={14} className="search-icon" />
        <input
          ref={input}
          id="search-projects-input"
          value={searchText}
          placeholder={placeholder}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setSearchText(e.target.value)}
        />
        {searchText && (
          <button
            className="search-clear"
            aria-label={t("Clear")}
            onClick={() => {
              setSearchText("");
              input.current?.focus();
            }}
          >
            <CloseIcon size={12} />
          </button>
        )}
      </div>
      <CreateProjectButton inHeader />
    </>
  );
}
