import { useEffect } from "react";
import { invoke } from "../../services/command";
import { listen } from "../../services/events";
import { loadProject, openRepository, statusCheck } from "./operations";
import { resetProjectState, useCommitsTable, useProjectState } from "./state";

export const WATCH_DELAY_MS = 2000;

function randomWatchId(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

/** Watches the folder; each debounced change runs the status check. */
export function watchFolder(location: string): () => void {
  const id = randomWatchId();
  const stopListening = listen("fs_watch", (payload) => {
    if ((payload as { id?: unknown } | null)?.id === id) statusCheck(location);
  });
  invoke("plugin:watch|watch", { id, path: location, delayMs: WATCH_DELAY_MS }).catch((err) =>
    console.error("watch", err),
  );
  return () => {
    stopListening();
    invoke("plugin:watch|unwatch", { id }).catch(() => undefined);
  };
}

/** Opens the project of the route and keeps its state while the page is shown. */
export function useProjectOpening(projectId: string | undefined, failureText?: string): void {
  const location = useProjectState((s) => (s.project?.id === projectId ? s.project?.location : undefined));

  useEffect(() => {
    if (!projectId) return;
    loadProject(projectId);
    openRepository(projectId, failureText);
  }, [projectId, failureText]);

  useEffect(() => {
    if (!location) return;
    useProjectState.setState({ dirty: false });
    statusCheck(location);
    return watchFolder(location);
  }, [location]);

  // Leaving the page resets the open project and the selection.
  useEffect(
    () => () => {
      resetProjectState();
      useCommitsTable.getState().setSelected([]);
    },
    [],
  );
}
