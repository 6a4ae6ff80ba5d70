import i18n from "../../i18n";
import { invoke, errorText } from "../../services/command";
import { settingsRead } from "../../services/settings";
import { appCacheDir, removePath } from "../../services/shell";
import { join } from "../../services/path";
import { notice } from "../../components/toast";
import type { Project } from "../../projects/types";
import { changeRecords, changeSummary } from "./changes";
import { childrenCounts, updateSelection } from "./selection";
import { openComparison } from "./compare";
import { folderChangedNotice, lockedNotice, switchedNotice } from "./notices";
import { useCommitsTable, useProjectLayout, useProjectState } from "./state";
import {
  COMMIT_AUTHOR,
  PROJECT_ACCESS_ERROR,
  type ChangeMap,
  type CommitRecord,
  type Mark,
} from "./types";

type RawCommit = Omit<CommitRecord, "mark">;

const directory = () => useProjectState.getState().project?.location ?? "";

/** Whether the page still shows the project of this folder. */
const stillOpen = (dir: string) => directory() === dir;

/** How many `get_commit_mark` calls run at once while a list is read. */
export const MARK_READS_IN_FLIGHT = 8;

/** Runs `work` on every item with at most `limit` calls running at once. */
export async function eachBounded<T>(items: T[], limit: number, work: (item: T, i: number) => Promise<void>): Promise<void> {
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      await work(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
}

async function readMark(dir: string, hash: string): Promise<Mark | null> {
  try {
    return (await invoke<Mark | null>("get_commit_mark", { directory: dir, commitHash: hash })) ?? null;
  } catch (err) {
    console.error("get_commit_mark", err);
    return null;
  }
}

/** Each list read gets a number; marks of an older read no longer land. */
let listRead = 0;
/** When each commit's mark was last changed from this page (a running count), so that a
 *  list read that started before the change keeps the new mark. */
let markEditCount = 0;
const markEditedAt = new Map<string, number>();

/** Commits (newest first) with their marks. The list is shown as soon as it is read,
 *  with the marks known from the list before; the marks are then read a few at a
 *  time and the list is complete when the promise resolves. */
export async function loadCommits(dir = directory()): Promise<CommitRecord[]> {
  if (!dir) return [];
  const mine = ++listRead;
  const editsBefore = markEditCount;
  let raw: RawCommit[];
  try {
    raw = await invoke<RawCommit[]>("get_commits", { directory: dir });
  } catch (err) {
    console.error("get_commits", err);
    if (stillOpen(dir)) useProjectState.setState({ commitsLoaded: true });
    return useProjectState.getState().commits;
  }
  const known = new Map(useProjectState.getState().commits.map((c) => [c.hash, c.mark]));
  const commits: CommitRecord[] = raw.map((c) => ({ ...c, mark: known.get(c.hash) ?? null }));
  const current = () => stillOpen(dir) && mine === listRead;
  if (current()) useProjectState.setState({ commits, commitsLoaded: true });
  const marks: (Mark | null)[] = new Array(raw.length).fill(null);
  await eachBounded(raw, MARK_READS_IN_FLIGHT, async (c, i) => {
    marks[i] = await readMark(dir, c.hash);
  });
  const now = new Map(useProjectState.getState().commits.map((c) => [c.hash, c.mark]));
  const markOf = (c: CommitRecord, i: number) =>
    (markEditedAt.get(c.hash) ?? 0) > editsBefore ? (now.get(c.hash) ?? null) : marks[i];
  const marked = commits.map((c, i) => {
    const m = markOf(c, i);
    return sameMark(c.mark, m) ? c : { ...c, mark: m };
  });
  if (current() && marked.some((c, i) => c !== commits[i])) useProjectState.setState({ commits: marked });
  return marked;
}

function sameMark(a: Mark | null, b: Mark | null): boolean {
  return a === b || (!!a && !!b && a.name === b.name && a.color === b.color);
}

/** The engine's answer for a repository that has no commit yet. */
export const NO_HEAD_YET = "head not found";

export async function loadActiveCommit(dir = directory()): Promise<void> {
  if (!dir) return;
  try {
    const activeCommit = await invoke<string>("get_active_commit", { directory: dir });
    if (stillOpen(dir)) useProjectState.setState({ activeCommit });
  } catch (err) {
    // A project without commits has no active commit: expected, not worth a log line.
    if (errorText(err) === NO_HEAD_YET) {
      if (stillOpen(dir)) useProjectState.setState({ activeCommit: "" });
      return;
    }
    console.error("get_active_commit", err);
  }
}

/** Refreshes the dirty flag and the change map; a failure only clears the flag. */
export async function statusCheck(dir = directory()): Promise<void> {
  if (!dir) return;
  try {
    const [dirty, changeMap] = await invoke<[boolean, ChangeMap]>("need_commit", { directory: dir });
    if (stillOpen(dir)) useProjectState.setState({ dirty, changeMap: changeMap ?? {} });
  } catch (err) {
    console.error("need_commit", err);
    if (stillOpen(dir)) useProjectState.setState({ dirty: false });
  }
}

/** The change summary of the open project's current changes. */
export function currentChangeSummary(): string {
  return changeSummary(changeRecords(useProjectState.getState().changeMap), i18n.t);
}

/** Loads the project record (unless it is already the open one) and its commits. */
export async function loadProject(id: string): Promise<Project | null> {
  const current = useProjectState.getState().project;
  if (current?.id === id) return current;
  try {
    const project = await invoke<Project>("get_project", { id });
    useProjectState.setState({ project, commits: [], commitsLoaded: false, activeCommit: "", dirty: false, changeMap: {} });
    loadCommits(project.location);
    loadActiveCommit(project.location);
    return project;
  } catch (err) {
    console.error("get_project", err);
    return null;
  }
}

/** Reads the open project's record again (after a rename): a new name shows in the
 *  header, and a moved folder moves the watch and the status check with it. */
export async function reloadOpenProject(id: string): Promise<void> {
  if (useProjectState.getState().project?.id !== id) return;
  try {
    const project = await invoke<Project>("get_project", { id });
    const before = useProjectState.getState().project;
    if (before?.id !== id) return;
    useProjectState.setState({ project });
    if (before.location !== project.location) {
      loadCommits(project.location);
      loadActiveCommit(project.location);
    }
  } catch (err) {
    console.error("get_project", err);
  }
}

/** Checks that the project opens, clears stale lock files and the cover cache. */
export async function openRepository(id: string, failureText = PROJECT_ACCESS_ERROR): Promise<void> {
  try {
    const project = await invoke<Project>("get_project", { id });
    await invoke("open_repository", { directory: project.location });
    invoke("cleanup_lock_files", { directory: project.location }).catch(() => undefined);
    removeCoverCache().catch(() => undefined);
  } catch (err) {
    console.error("open project", err);
    notice.error(failureText);
  }
}

export async function coverCacheFolder(): Promise<string> {
  return join(await appCacheDir(), "covers");
}

async function removeCoverCache(): Promise<void> {
  await removePath(await coverCacheFolder());
}

/** Records the folder as a new commit; resolves the new id. */
export function commit(message: string, dir = directory()): Promise<string> {
  return invoke<string>("commit", { directory: dir, message, author: COMMIT_AUTHOR });
}

/** What follows a commit made from the page, whatever its outcome: reload, select
 *  the new commit when the sidebar shows it, reload the active commit, check. */
export async function afterCommit(newId: string | null): Promise<void> {
  const dir = directory();
  const commits = await loadCommits(dir);
  if (newId && useProjectLayout.getState().sidebarExpanded) {
    const c = commits.find((x) => x.hash === newId);
    if (c) useCommitsTable.getState().setSelected([c]);
  }
  await loadActiveCommit(dir);
  await statusCheck(dir);
}

/** Selection update; two selected commits open a comparison and empty it. */
export function selectCommit(commit: CommitRecord | null, single: boolean): void {
  const table = useCommitsTable.getState();
  const next = updateSelection(table.selected, commit, single);
  const project = useProjectState.getState().project;
  if (next.length === 2 && project) {
    openComparison(project.id, next[0].hash, next[1].hash).catch((e) => console.error("compare", e));
    table.setSelected([]);
    return;
  }
  table.setSelected(next);
}

/** Switches the folder to a commit. `setSwitching` drives the control's state. */
export async function switchAction(
  target: CommitRecord,
  setSwitching: (on: boolean) => void,
  mini = false,
): Promise<void> {
  const state = useProjectState.getState();
  const dir = state.project?.location;
  if (!dir || target.hash === state.activeCommit) return;
  const autoCommit = state.dirty ? await settingsRead<boolean>("auto_commit_when_switching") : false;
  if (state.dirty && !autoCommit) {
    folderChangedNotice(mini, true);
    return;
  }
  setSwitching(true);
  try {
    if (state.dirty) {
      try {
        await commit(currentChangeSummary(), dir);
      } catch (err) {
        console.error("commit before switch", err);
        return;
      }
      await loadCommits(dir);
      await statusCheck(dir);
    }
    if (await invoke<boolean>("get_lock_status", { directory: dir })) {
      lockedNotice(mini);
      return;
    }
    try {
      await invoke("switch_commit", { directory: dir, commitHash: target.hash });
    } catch (err) {
      console.error("switch_commit", err);
      setSwitching(false);
      await loadActiveCommit(dir);
      return;
    }
    setSwitching(false);
    await loadActiveCommit(dir);
    switchedNotice(mini, target.message);
    if (!mini && useProjectLayout.getState().sidebarExpanded) {
      const table = useCommitsTable.getState();
      if (!table.selected.some((c) => c.hash === target.hash)) table.setSelected([target]);
    }
  } catch (err) {
    console.error("switch", err);
  } finally {
    setSwitching(false);
  }
}

export interface EditResult {
  newId: string;
  commits: CommitRecord[];
}

/** Re-words a commit; refused while the folder has changes or a lock exists. */
export async function editAction(hash: string, newMessage: string, mini = false): Promise<EditResult | null> {
  const state = useProjectState.getState();
  const dir = state.project?.location;
  if (!dir) return null;
  if (state.dirty) {
    folderChangedNotice(mini, false);
    return null;
  }
  if (await invoke<boolean>("get_lock_status", { directory: dir })) {
    lockedNotice(mini);
    return null;
  }
  try {
    const newId = await invoke<string>("edit_commit", { directory: dir, commitHash: hash, newMessage });
    const commits = await loadCommits(dir);
    await loadActiveCommit(dir);
    return { newId, commits };
  } catch (err) {
    const text = errorText(err);
    if (text) notice.error(text);
    else console.error("edit_commit", err);
    return null;
  }
}

/** Whether a commit may be deleted: not the active one, at most one child. */
export function deletable(hash: string): boolean {
  const { commits, activeCommit } = useProjectState.getState();
  return hash !== activeCommit && (childrenCounts(commits).get(hash) ?? 0) <= 1;
}

export async function deleteCommit(hash: string): Promise<void> {
  const dir = directory();
  if (!dir || hash === useProjectState.getState().activeCommit) return;
  try {
    await invoke("delete_commit", { directory: dir, commitHash: hash });
  } catch (err) {
    console.error("delete_commit", err);
  }
  await loadCommits(dir);
  await loadActiveCommit(dir);
}

/** Sets or removes a mark; only that commit is read again. */
export async function markChange(hash: string, mark: string | null): Promise<void> {
  const dir = directory();
  if (!dir) return;
  try {
    if (mark) await invoke("set_commit_mark", { directory: dir, commitHash: hash, mark });
    else await invoke("unset_commit_mark", { directory: dir, commitHash: hash });
  } catch (err) {
    console.error("mark", err);
  }
  const read = await readMark(dir, hash);
  if (!stillOpen(dir)) return;
  markEditedAt.set(hash, ++markEditCount);
  const update = (c: CommitRecord) => (c.hash === hash ? { ...c, mark: read } : c);
  useProjectState.setState((s) => ({ commits: s.commits.map(update) }));
  const table = useCommitsTable.getState();
  if (table.selected.some((c) => c.hash === hash)) table.setSelected(table.selected.map(update));
}
