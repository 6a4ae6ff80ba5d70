import { create } from "zustand";
import { LS, readBool, writeBool } from "../../services/storage";
import type { Project } from "../../projects/types";
import type { ChangeMap, CommitRecord } from "./types";

export type ViewType = "logicMap" | "timeline";

/** The open project. */
export interface ProjectState {
  project: Project | null;
  activeCommit: string;
  commits: CommitRecord[];
  /** The commit list has been read once; until then the views show that it loads. */
  commitsLoaded: boolean;
  dirty: boolean;
  changeMap: ChangeMap;
}

const initialProject: ProjectState = {
  project: null,
  activeCommit: "",
  commits: [],
  commitsLoaded: false,
  dirty: false,
  changeMap: {},
};

export const useProjectState = create<ProjectState>(() => ({ ...initialProject }));

export function resetProjectState(): void {
  useProjectState.setState({ ...initialProject });
}

/** The selection and the view that shows the commits. */
export interface CommitsTableState {
  selected: CommitRecord[];
  viewType: ViewType;
  setSelected(selected: CommitRecord[]): void;
  setViewType(v: ViewType): void;
}

function initialViewType(): ViewType {
  return localStorage.getItem(LS.projectViewType) === "timeline" ? "timeline" : "logicMap";
}

export const useCommitsTable = create<CommitsTableState>((set) => ({
  selected: [],
  viewType: initialViewType(),
  setSelected: (selected) => set({ selected }),
  setViewType: (viewType) => {
    localStorage.setItem(LS.projectViewType, viewType);
    set({ viewType });
  },
}));

export interface ProjectLayoutState {
  sidebarExpanded: boolean;
  toggleSidebar(): void;
}

export const useProjectLayout = create<ProjectLayoutState>((set, get) => ({
  sidebarExpanded: readBool(LS.projectSidebarExpanded),
  toggleSidebar: () => {
    const expanded = !get().sidebarExpanded;
    writeBool(LS.projectSidebarExpanded, expanded);
    set({ sidebarExpanded: expanded });
  },
}));
