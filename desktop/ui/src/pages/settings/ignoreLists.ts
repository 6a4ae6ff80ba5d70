import { invoke } from "../../services/command";
import { settingsRead, settingsWrite } from "../../services/settings";
import type { Project } from "../../projects/types";

export type IgnoreKind = "fileTypes" | "folders";

export const GLOBAL_KEYS: Record<IgnoreKind, string> = {
  fileTypes: "ignored_file_types",
  folders: "ignored_folders",
};
export const PROJECT_KEYS: Record<IgnoreKind, string> = {
  fileTypes: "project_ignored_file_types",
  folders: "project_ignored_folders",
};

/** The engine's own ignore list, shown read-only in two rows of four. */
export const BUILT_IN_IGNORES = [".drusk", ".velmorant", ".DS_Store", "~$*", ".dwl", ".dwl2", ".bak", ".log"];

export const MAX_ENTRY_LENGTH = 20;
const EXTENSION = /^\.[a-zA-Z0-9_-]+$/;

export type AddOutcome =
  | { kind: "ignore" }
  | { kind: "error"; text: string; destructive: boolean }
  | { kind: "add"; list: string[] };

/** Adding a typed entry to one editor's list. */
export function addEntry(
  list: string[],
  text: string,
  kind: IgnoreKind,
  t: (key: string) => string,
): AddOutcome {
  if (text === "") return { kind: "ignore" };
  if (text.length > MAX_ENTRY_LENGTH) return { kind: "error", text: t("Max length is 20 characters"), destructive: true };
  if (list.includes(text) || list.includes(text.toUpperCase()) || list.includes(text.toLowerCase())) {
    return { kind: "error", text: `${text} ${t("already added")}`, destructive: false };
  }
  if (kind === "fileTypes" && !EXTENSION.test(text)) {
    return { kind: "error", text: t("Invalid input extension"), destructive: true };
  }
  return { kind: "add", list: [...list, text] };
}

export function removeEntry(list: string[], entry: string): string[] {
  return list.filter((x) => x !== entry);
}

/** The global list followed by the project's own, each value once (the first wins). */
export function mergeLists(global: string[], own: string[]): string[] {
  return [...new Set([...global, ...own])];
}

const asList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x) => typeof x === "string") : []);
const asMap = (v: unknown): Record<string, string[]> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string[]>) : {};

export async function readGlobalList(kind: IgnoreKind): Promise<string[]> {
  return asList(await settingsRead(GLOBAL_KEYS[kind]));
}

export async function readProjectMap(kind: IgnoreKind): Promise<Record<string, string[]>> {
  return asMap(await settingsRead(PROJECT_KEYS[kind]));
}

interface AllLists {
  fileTypes: string[];
  folders: string[];
  projectFileTypes: Record<string, string[]>;
  projectFolders: Record<string, string[]>;
}

async function readAllLists(): Promise<AllLists> {
  const [fileTypes, folders, projectFileTypes, projectFolders] = await Promise.all([
    readGlobalList("fileTypes"),
    readGlobalList("folders"),
    readProjectMap("fileTypes"),
    readProjectMap("folders"),
  ]);
  return { fileTypes, folders, projectFileTypes, projectFolders };
}

/** The arguments of `update_project_ignore` for one project: its merged lists. */
export function projectIgnoreArgs(project: Project, lists: AllLists) {
  return {
    directory: project.location,
    fileTypes: mergeLists(lists.fileTypes, asList(lists.projectFileTypes[project.id])),
    folders: mergeLists(lists.folders, asList(lists.projectFolders[project.id])),
  };
}

/** Failures are not shown: the settings keep the new list. */
function push(project: Project, lists: AllLists): Promise<void> {
  return invoke<void>("update_project_ignore", projectIgnoreArgs(project, lists)).catch((err) =>
    console.error("update_project_ignore", err),
  );
}

export async function pushProjectIgnore(project: Project): Promise<void> {
  await push(project, await readAllLists());
}

/** Stores a global list, then pushes every registered project's lists in list
 *  order, each call started without waiting for the one before. */
export async function saveGlobalList(kind: IgnoreKind, list: string[]): Promise<void> {
  await settingsWrite(GLOBAL_KEYS[kind], list);
  let projects: Project[] = [];
  try {
    projects = await invoke<Project[]>("get_projects");
  } catch (err) {
    console.error("get_projects", err);
  }
  const lists = await readAllLists();
  await Promise.all(projects.map((p) => push(p, lists)));
}

/** Stores the project's list into the map as read when the editor opened. */
export async function saveProjectList(
  kind: IgnoreKind,
  project: Project,
  map: Record<string, string[]>,
  list: string[],
): Promise<void> {
  await settingsWrite(PROJECT_KEYS[kind], { ...map, [project.id]: list });
  await pushProjectIgnore(project);
}
