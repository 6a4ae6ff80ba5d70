import { useEffect, useRef, useState } from "react";
import { useListen } from "../../services/events";
import { isAbsolute } from "../../services/path";
import { activeFolder } from "../../services/tools";
import { useProjectList } from "../../store/projectList";
import type { Project } from "../../projects/types";

export const POLL_INTERVAL_MS = 1000;

/** The first project, in list order, whose location is the folder or a leading part
 *  of an absolute folder's text. */
export function projectOfFolder(folder: string, projects: Project[]): Project | null {
  return (
    projects.find((p) => p.location === folder || (isAbsolute(folder) && folder.startsWith(p.location))) ?? null
  );
}

export interface Detection {
  folder: string;
  project: Project | null;
  override: string;
}

export const NO_DETECTION: Detection = { folder: "", project: null, override: "" };

/** The Finder answered: a new folder clears the override and rules; an empty one
 *  keeps the last detected project. */
export function folderSeen(d: Detection, folder: string, projects: Project[]): Detection {
  if (folder === d.folder) return d;
  const next = { ...d, folder, override: "" };
  if (folder) next.project = projectOfFolder(folder, projects);
  return next;
}

/** The project list changed: the folder, then the override, decide again. */
export function projectsChanged(d: Detection, projects: Project[]): Detection {
  let project = d.folder ? projectOfFolder(d.folder, projects) : d.project;
  if (d.override) project = projects.find((p) => p.id === d.override) ?? project;
  return sameProject(project, d.project) ? d : { ...d, project };
}

/** `change_router`: a project id shown until the Finder's folder changes. */
export function overrideSet(d: Detection, id: string, projects: Project[]): Detection {
  if (!id) return d;
  const project = projects.find((p) => p.id === id);
  return { ...d, override: id, project: project ?? d.project };
}

function sameProject(a: Project | null, b: Project | null): boolean {
  return a === b || (!!a && !!b && a.id === b.id && a.location === b.location && a.name === b.name);
}

/** The folder of the front Finder window and the project it belongs to, asked for
 *  again a second after each answer, as long as the page lives. */
export function useDetection(): Detection {
  const projects = useProjectList((s) => s.projects);
  const loadProjects = useProjectList((s) => s.loadProjects);
  const [detection, setDetection] = useState<Detection>(NO_DETECTION);
  const projectsRef = useRef(projects);
  projectsRef.current = projects;

  useEffect(() => {
    if (!useProjectList.getState().projects.length) loadProjects();
  }, [loadProjects]);
  useListen("refresh_projects", () => loadProjects(), true, true);

  useEffect(() => {
    setDetection((d) => projectsChanged(d, projects));
  }, [projects]);

  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      const folder = await activeFolder();
      if (stopped) return;
      setDetection((d) => folderSeen(d, folder, projectsRef.current));
      timer = setTimeout(ask, POLL_INTERVAL_MS);
    };
    ask();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);

  useListen("change_router", (payload) => {
    if (typeof payload === "string") setDetection((d) => overrideSet(d, payload, projectsRef.current));
  });

  return detection;
}
