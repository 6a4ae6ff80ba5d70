import { create } from "zustand";
import { errorText, invoke } from "../services/command";
import { notice } from "../components/toast";
import { LS } from "../services/storage";
import type { Project, ProjectTag, SortKey } from "../projects/types";

function initialSortKey(): SortKey {
  const v = localStorage.getItem(LS.projectListSortKey);
  return v === "name" || v === "tags" || v === "last_modified" ? v : "last_modified";
}

export interface ProjectListState {
  projects: Project[];
  sortKey: SortKey;
  sortReverse: boolean;
  searchText: string;
  tags: ProjectTag[];
  tagFilterShown: boolean;
  selectedTagId: string | null;
  coversFolder: string;
  /** Bumped after a cover is written, so its picture is fetched again. */
  coverVersion: Record<string, number>;
  loadProjects(): Promise<void>;
  loadTags(): Promise<void>;
  loadCoversFolder(): Promise<void>;
  sortBy(key: SortKey): void;
  setSearchText(text: string): void;
  toggleTagFilter(): void;
  selectTag(id: string | null): void;
  setProjectTagIds(id: string, tagIds: string[]): void;
  bumpCover(id: string): void;
}

export const useProjectList = create<ProjectListState>((set, get) => ({
  projects: [],
  sortKey: initialSortKey(),
  sortReverse: localStorage.getItem(LS.projectListSortReverse) === "true",
  searchText: "",
  tags: [],
  tagFilterShown: localStorage.getItem(LS.projectListTagsFilterMode) === "true",
  selectedTagId: localStorage.getItem(LS.projectListSelectedTagId) || null,
  coversFolder: "",
  coverVersion: {},

  async loadProjects() {
    try {
      set({ projects: await invoke<Project[]>("get_projects") });
    } catch (err) {
      // The list stays as it was; say why, or an unreadable registry looks
      // like every project is gone.
      console.error("get_projects", err);
      const text = errorText(err);
      if (text) notice.error(text);
    }
  },
  async loadTags() {
    try {
      set({ tags: await invoke<ProjectTag[]>("get_project_tags") });
    } catch (err) {
      console.error("get_project_tags", err);
    }
  },
  async loadCoversFolder() {
    try {
      set({ coversFolder: await invoke<string>("get_project_covers_folder") });
    } catch (err) {
      console.error("get_project_covers_folder", err);
    }
  },
  sortBy(key) {
    const { sortKey, sortReverse } = get();
    const reverse = key === sortKey ? !sortReverse : false;
    localStorage.setItem(LS.projectListSortKey, key);
    localStorage.setItem(LS.projectListSortReverse, reverse ? "true" : "false");
    set({ sortKey: key, sortReverse: reverse });
  },
  setSearchText(text) {
    set({ searchText: text });
  },
  toggleTagFilter() {
    const shown = !get().tagFilterShown;
    localStorage.setItem(LS.projectListTagsFilterMode, shown ? "true" : "false");
    if (!shown) get().selectTag(null);
    set({ tagFilterShown: shown });
  },
  selectTag(id) {
    localStorage.setItem(LS.projectListSelectedTagId, id ?? "");
    set({ selectedTagId: id });
  },
  setProjectTagIds(id, tagIds) {
    set({ projects: get().projects.map((p) => (p.id === id ? { ...p, tag_ids: tagIds } : p)) });
  },
  bumpCover(id) {
    set({ coverVersion: { ...get().coverVersion, [id]: Date.now() } });
  },
}));
