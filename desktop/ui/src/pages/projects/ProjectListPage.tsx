import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useProjectList } from "../../store/projectList";
import { invoke } from "../../services/command";
import { useListen } from "../../services/events";
import { SS, takeSession } from "../../services/storage";
import { parseSetupArgs, repairTrailingQuote } from "../../services/setupArgs";
import { waitForElement } from "../../services/tools";
import { filterProjects } from "../../projects/listing";
import { hasCjk, loadPinyin, pinyinLoaded } from "../../utils/match";
import { ArrowDownIcon, EmptyPicture } from "../../components/Icons";
import { CreateProjectButton } from "./ListHeader";
import { ProjectRow } from "./ProjectRow";
import type { SortKey } from "../../projects/types";

export function ProjectListPage() {
  const { t } = useTranslation();
  const state = useProjectList();
  const { projects, tags, sortKey, sortReverse, searchText, selectedTagId } = state;
  const [pinyinReady, setPinyinReady] = useState(() => pinyinLoaded() !== null);

  useEffect(() => {
    invoke("cleanup_log_files", { days: 2 }).catch(() => undefined);
    state.loadProjects();
    state.loadCoversFolder();
    if (useProjectList.getState().tags.length === 0) state.loadTags();

    const args = sessionStorage.getItem(SS.setupArgs);
    if (args !== null) {
      const { command, payload } = parseSetupArgs(args);
      if (command === "create_project") {
        takeSession(SS.setupArgs);
        const folder = repairTrailingQuote(payload[0] ?? "");
        waitForElement(["#create-project-button"], (el) => {
          if (folder) sessionStorage.setItem(SS.createProjectLocation, folder);
          el.click();
        });
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useListen("refresh_projects", () => useProjectList.getState().loadProjects(), true, true);

  const query = searchText.trim();
  useEffect(() => {
    if (query && !hasCjk(query) && !pinyinReady) loadPinyin().then(() => setPinyinReady(true));
  }, [query, pinyinReady]);

  const shown = useMemo(
    () =>
      filterProjects(
        projects,
        { sortKey, sortReverse, searchText, selectedTagId, tags },
        pinyinReady ? pinyinLoaded() : null,
      ),
    [projects, sortKey, sortReverse, searchText, selectedTagId, tags, pinyinReady],
  );

  if (projects.length === 0) {
    return (
      <div className="list-page empty-state">
        <EmptyPicture />
        <div className="empty-text">{t("No projects")}</div>
        <CreateProjectButton />
      </div>
    );
  }

  const column = (key: SortKey, label: string, className: string) => (
    <button className={`column ${className}`} onClick={() => state.sortBy(key)} data-sort={key}>
      <span>{label}</span>
      {sortKey === key && (
        <ArrowDownIcon
          size={12}
          className="sort-arrow"
          style={{ transform: sortReverse ? "rotate(180deg)" : undefined }}
        />
      )}
    </button>
  );

  return (
    <div className="list-page">
      {shown.length === 0 ? (
        <div className="empty-state">
          <EmptyPicture />
          <div className="empty-text">{t("Nothing found. Try another keyword?")}</div>
        </div>
      ) : (
        <>
          <div className="list-columns">
            {column("name", t("Project Name"), "col-name")}
            {column("tags", t("Tags"), "col-tags")}
            {column("last_modified", t("Update time"), "col-time")}
          </div>
          <div className="project-rows" role="list">
            {shown.map((p) => (
              <ProjectRow key={p.id} project={p} searchText={query} />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
