import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { Toasters } from "../../components/toast";
import { Tip } from "../../components/Tip";
import { CloseIcon, EmptyPicture } from "../../components/Icons";
import { PathDisplay } from "../../components/PathDisplay";
import { useListen } from "../../services/events";
import { usePageBehaviours } from "../../services/pageBehaviours";
import { useSetting, type Shortcuts } from "../../services/settings";
import { openWithDefault } from "../../services/tools";
import { startDragging, toMainMode, toMiniMode } from "../../services/window";
import { shortcutDisplay } from "../../utils/format";
import { AssistantButton } from "../assistant/AssistantButton";
import { loadActiveCommit, loadCommits } from "../project/operations";
import { useProjectState } from "../project/state";
import { useProjectOpening } from "../project/useProjectOpening";
import { collapseAfterBlur, setAlwaysOnTop } from "./autoCollapse";
import { CreateFolderProject, useCreateProjectEvent } from "./CreateFolderProject";
import { useDetection } from "./detection";
import { MiniCommitButton } from "./MiniCommitButton";
import { MiniCommitList } from "./MiniCommitList";
import "../project/project.css";
import "./mini.css";

export const PROJECT_MISSING = "项目不存在";

const PinIcon = ({ size = 14 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
    <path d="M9 4h6l-1 6 3 3H7l3-3zM12 13v7" />
  </svg>
);
const FullModeIcon = ({ size = 14 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <path d="M3 9h18" />
  </svg>
);

const toFullMode = (projectId?: string) => toMainMode(projectId).catch((e) => console.error(e));

function onDragRegion(e: MouseEvent) {
  if (e.button !== 0 || (e.target as HTMLElement).closest("button, a, input")) return;
  startDragging();
}

function ProjectContent() {
  const { t } = useTranslation();
  const location = useProjectState((s) => s.project?.location ?? "");
  const dirty = useProjectState((s) => s.dirty);
  const list = useRef<HTMLDivElement>(null);
  return (
    <div className="mini-project">
      <div className="mini-topbar">
        <div className="mini-location">
          <PathDisplay path={location} icon onClick={() => openWithDefault(location).catch((e) => console.error(e))} />
        </div>
        {dirty ? (
          <MiniCommitButton onCommitted={() => list.current?.scrollTo?.({ top: 0 })} />
        ) : (
          <span className="mini-faint">{t("No changes to folder")}</span>
        )}
      </div>
      <MiniCommitList ref={list} />
    </div>
  );
}

function NotLinked({ folder }: { folder: string }) {
  const { t } = useTranslation();
  const [shortcuts] = useSetting<Shortcuts>("shortcuts");
  const accel = shortcuts?.create_project ?? "";
  return (
    <div className="mini-empty" data-testid="mini-not-linked">
      <EmptyPicture />
      <div>
        {t("This folder is")} <b>{t("not linked")}</b> {t("to Velmorant")}
      </div>
      <PathDisplay path={folder} icon />
      <CreateFolderProject folder={folder} />
      <div className="mini-bottom-hint">
        {accel && shortcutDisplay(accel)} {t("Create Project")}
      </div>
    </div>
  );
}

function NoFolder() {
  const { t } = useTranslation();
  return (
    <div className="mini-empty" data-testid="mini-no-folder">
      <EmptyPicture />
      <div>{t("No folder detected")}</div>
      <div className="mini-muted">
        {t("Please open").trim()}{" "}
        <button type="button" className="link" onClick={() => toFullMode()}>
          {t("Full Mode")}
        </button>{" "}
        {t("to create a project")}
      </div>
    </div>
  );
}

/** The project name on one line, with the whole name as tooltip only when cut. */
function MiniTitle({ name }: { name: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (el) setCut(el.scrollWidth > el.clientWidth);
  }, [name]);
  return (
    <Tip content={cut ? name : null}>
      <span ref={ref} className="mini-title" data-testid="mini-title">
        {name}
      </span>
    </Tip>
  );
}

/** The mini window: the project of the front Finder folder. */
export function MiniPanel() {
  const { t } = useTranslation();
  usePageBehaviours(true);
  const { folder, project } = useDetection();
  const [pinned, setPinned] = useState(true);
  useProjectOpening(project?.id, PROJECT_MISSING);
  useCreateProjectEvent();

  useEffect(() => setAlwaysOnTop(pinned), [pinned]);
  useListen("window_blur", () => {
    if (!pinned) collapseAfterBlur().catch((e) => console.error("collapse", e));
  });
  useListen("on_window_show", () => {
    loadCommits();
    loadActiveCommit();
  });

  let body;
  if (project) body = <ProjectContent />;
  else if (folder) body = <NotLinked folder={folder} />;
  else body = <NoFolder />;

  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="mini-frame">
        <div className="mini-panel">
          <header className="mini-header" data-drag-region onMouseDown={onDragRegion}>
            <MiniTitle name={project?.name ?? ""} />
            <button
              type="button"
              className={pinned ? "icon-button small mini-pin pinned" : "icon-button small mini-pin"}
              aria-pressed={pinned}
              data-testid="mini-pin"
              onClick={() => setPinned(!pinned)}
            >
              <PinIcon />
            </button>
            <Tip content={t("Main Window")}>
              <button type="button" className="icon-button small" data-testid="mini-full-mode" onClick={() => toFullMode(project?.id)}>
                <FullModeIcon />
              </button>
            </Tip>
            <button type="button" className="icon-button small" aria-label="close" data-testid="mini-close" onClick={() => toMiniMode(false)}>
              <CloseIcon size={14} />
            </button>
          </header>
          <main className="mini-body">{body}</main>
          <footer className="mini-footer">
            <AssistantButton mini />
          </footer>
        </div>
        <Toasters />
      </div>
    </Tooltip.Provider>
  );
}
