// Browser-storage keys shared by the pages.
export const LS = {
  projectListSortKey: "projectListSortKey",
  projectListSortReverse: "projectListSortReverse",
  projectListTagsFilterMode: "projectListTagsFilterMode",
  projectListSelectedTagId: "projectListSelectedTagId",
  projectViewType: "project_view_type",
  projectSidebarExpanded: "projectSidebarExpoanded",
  synchronizingChangesOnRenameProject: "synchronizingChangesOnRenameProject",
} as const;

export const SS = {
  setupArgs: "setup_args",
  createProjectLocation: "create_project_location",
} as const;

export function readBool(key: string): boolean {
  return localStorage.getItem(key) === "true";
}

export function writeBool(key: string, value: boolean): void {
  localStorage.setItem(key, value ? "true" : "false");
}

/** Reads a session value once, removing it. */
export function takeSession(key: string): string | null {
  const v = sessionStorage.getItem(key);
  if (v !== null) sessionStorage.removeItem(key);
  return v;
}
