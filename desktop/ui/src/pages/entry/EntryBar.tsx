import { useEffect, useRef, useState, type MouseEvent } from "react";
import { invoke } from "../../services/command";
import { listen, useListen } from "../../services/events";
import { usePageBehaviours } from "../../services/pageBehaviours";
import { startDragging, toMainMode, toMiniMode } from "../../services/window";
import type { ShortcutKey } from "../../services/settings";
import { PlusIcon, ChevronDownIcon } from "../../components/Icons";
import { statusCheck } from "../project/operations";
import { useProjectState } from "../project/state";
import { watchFolder } from "../project/useProjectOpening";
import { useDetection } from "../mini/detection";
import { handleSetupArgs, registerShortcuts, runShortcutAction } from "./globalShortcuts";
import "./entry.css";

const FolderMark = () => (
  <svg width={16} height={20} viewBox="0 0 16 20" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round">
    <path d="M2 6a1.5 1.5 0 0 1 1.5-1.5h3l1.5 1.5h4.5A1.5 1.5 0 0 1 14 7.5v7a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 2 14.5z" />
  </svg>
);
const Grip = () => (
  <svg width={12} height={12} viewBox="0 0 12 12" fill="currentColor">
    {[2, 6, 10].map((y) => [4, 8].map((x) => <circle key={`${x}-${y}`} cx={x} cy={y} r={1} />))}
  </svg>
);
const WindowIcon = () => (
  <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2}>
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <path d="M3 9h18" />
  </svg>
);
const PowerIcon = () => (
  <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round">
    <path d="M12 3v9M6.3 7a8 8 0 1 0 11.4 0" />
  </svg>
);

/** The global shortcuts, bound afresh on start, on a new detected project and on request. */
function useGlobalShortcuts(projectId: string | undefined) {
  const bound = useRef(new Map<string, ShortcutKey>());
  const project = useRef(projectId);
  const [round, setRound] = useState(0);

  useEffect(() => {
    let current = true;
    registerShortcuts().then((map) => {
      if (!current) return;
      bound.current = map;
      project.current = projectId;
    }, (e) => console.error("shortcuts", e));
    return () => {
      current = false;
    };
  }, [projectId, round]);

  useListen("reregister_shortcuts", () => setRound((r) => r + 1), true, true);
  useEffect(
    () =>
      listen("global_shortcut", (payload) => {
        const accelerator = (payload as { accelerator?: unknown } | null)?.accelerator;
        const action = typeof accelerator === "string" ? bound.current.get(accelerator) : undefined;
        if (action) runShortcutAction(action, project.current).catch((e) => console.error(action, e));
      }),
    [],
  );
}

/** The entry window: the collapsed mini mode at the screen's edge. */
export function EntryBar() {
  usePageBehaviours(true);
  const { project } = useDetection();
  const [menuOpen, setMenuOpen] = useState(false);
  const dirty = useProjectState((s) => s.dirty && s.project?.id === project?.id);
  const location = project?.location;

  useGlobalShortcuts(project?.id);
  useListen("on_setup_args_change", (p) => handleSetupArgs(p).catch((e) => console.error("setup args", e)), true, true);

  // The detected project's folder is watched for changes, as the project page does.
  useEffect(() => {
    useProjectState.setState({ project, dirty: false, changeMap: {} });
    if (!location) return;
    statusCheck(location);
    return watchFolder(location);
  }, [project, location]);
  useListen("checkNeedCommit", () => location && statusCheck(location), true, true);

  const onGrip = (e: MouseEvent) => {
    if (e.button === 0) startDragging();
  };

  return (
    <div className={project ? "entry-bar linked" : "entry-bar"} data-testid="entry-bar">
      <button type="button" className="entry-icon" data-testid="entry-expand" onClick={() => toMiniMode(true)}>
        {dirty ? <PlusIcon size={20} data-testid="entry-changes" /> : <FolderMark />}
      </button>
      <div className="entry-grip" data-drag-region onMouseDown={onGrip}>
        <Grip />
      </div>
      {menuOpen && (
        <>
          <button type="button" className="entry-icon" data-testid="entry-main" onClick={() => toMainMode().catch((e) => console.error(e))}>
            <WindowIcon />
          </button>
          <button type="button" className="entry-icon" data-testid="entry-quit" onClick={() => invoke("quit_app").catch((e) => console.error(e))}>
            <PowerIcon />
          </button>
        </>
      )}
      <button
        type="button"
        className={menuOpen ? "entry-chevron" : "entry-chevron closed"}
        data-testid="entry-menu"
        onClick={() => setMenuOpen(!menuOpen)}
      >
        <ChevronDownIcon size={14} />
      </button>
    </div>
  );
}
