import { useEffect, type MouseEvent } from "react";
import { Outlet, useMatch, useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { Toasters } from "../components/toast";
import { GearIcon, MiniIcon } from "../components/Icons";
import { usePageBehaviours } from "../services/pageBehaviours";
import { startDragging, toMiniMode } from "../services/window";
import { useListen } from "../services/events";
import { SS, takeSession } from "../services/storage";
import { parseSetupArgs } from "../services/setupArgs";
import { waitForElement, activeFolder } from "../services/tools";
import { platform } from "../services/platform";
import { ProjectListHeaderLeft, ProjectListHeaderRight } from "../pages/projects/ListHeader";
import { ProjectDialogs } from "../pages/projects/ProjectDialogs";
import {
  ProjectHeaderLeft,
  SidebarButton,
  StatusLeftCell,
  StatusMiddleCell,
} from "../pages/project/ProjectHeader";
import { MainWindowClosing } from "./closing/ClosingDialog";
import { ViewMenu } from "../pages/project/views/ViewMenu";
import { CommitSearchEntry } from "../pages/search/SearchEntry";
import { ProjectIgnoreHost, SettingsDialog } from "../pages/settings/SettingsDialog";
import { useSettingsDialog } from "../pages/settings/store";
import { AssistantButton } from "../pages/assistant/AssistantButton";
import { Tip } from "../components/Tip";

export const SEARCH_TARGETS = ["#search-projects-input", "#search-commits-entry-input"];

function focusSearch() {
  waitForElement(SEARCH_TARGETS, (el) => el.focus());
}

export function MainLayout() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const projectMatch = useMatch("/project/:projectId");
  const projectId = projectMatch?.params.projectId;
  const openSettings = useSettingsDialog((s) => s.openSettings);
  usePageBehaviours(true);

  // A start with "global_search" puts the focus in the search box.
  useEffect(() => {
    const args = sessionStorage.getItem(SS.setupArgs);
    if (args !== null && parseSetupArgs(args).command === "global_search") {
      takeSession(SS.setupArgs);
      focusSearch();
    }
  }, []);

  useListen("global_search", focusSearch, true, true);
  useListen(
    "create_project",
    async (payload) => {
      navigate("/");
      const folder = typeof payload === "string" && payload ? payload : await activeFolder();
      waitForElement(["#create-project-button"], (el) => {
        if (folder) sessionStorage.setItem(SS.createProjectLocation, folder);
        el.click();
      });
    },
    true,
    true,
  );

  const onHeaderMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target as HTMLElement;
    if (target.closest("button, input, a, [role=button], [data-no-drag]")) return;
    startDragging();
  };

  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="main-frame">
        <div className="main-panel">
          <header className="app-header" data-drag-region onMouseDown={onHeaderMouseDown}>
            {platform() === "macos" && <div className="traffic-light-space" />}
            <div className="header-left">
              {projectId ? (
                <ProjectHeaderLeft />
              ) : (
                <ProjectListHeaderLeft />
              )}
            </div>
            <div className="header-right">
              {!projectId && <ProjectListHeaderRight />}
              {projectId && <CommitSearchEntry />}
              {projectId && <ViewMenu />}
              <button className="button ghost" onClick={() => toMiniMode(true, projectId)}>
                <MiniIcon size={14} />
                <span>Mini</span>
              </button>
              <Tip content={t("Settings")}>
                <button
                  className="icon-button"
                  aria-label={t("Settings")}
                  data-testid="settings-button"
                  onClick={openSettings}
                >
                  <GearIcon size={16} />
                </button>
              </Tip>
              {projectId && <SidebarButton />}
            </div>
          </header>
          <main className="app-content">
            <Outlet />
          </main>
          <footer className="status-bar">
            <div className="status-cell">
              <StatusLeftCell projectOpen={!!projectId} />
            </div>
            <div className="status-cell">{projectId && <StatusMiddleCell />}</div>
            <div className="status-cell right">
              <AssistantButton />
            </div>
          </footer>
        </div>
        <ProjectDialogs />
        <SettingsDialog />
        <ProjectIgnoreHost />
        <MainWindowClosing />
        <Toasters />
      </div>
    </Tooltip.Provider>
  );
}
