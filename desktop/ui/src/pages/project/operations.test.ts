import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { editAction, loadActiveCommit, loadCommits, markChange, MARK_READS_IN_FLIGHT, selectCommit, statusCheck, switchAction } from "./operations";
import { resetProjectState, useCommitsTable, useProjectLayout, useProjectState } from "./state";
import type { CommitRecord } from "./types";
import * as notices from "./notices";

vi.mock("./notices", () => ({
  folderChangedNotice: vi.fn(),
  lockedNotice: vi.fn(),
  switchedNotice: vi.fn(),
}));

const DIR = "/home/u/site";
const commit = (hash: string, parents: string[] = []): CommitRecord => ({
  hash,
  parents,
  tree: "t",
  author: "Velmorant",
  time: "2024-03-05T10:00:00Z",
  message: `message ${hash}`,
  mark: null,
});
const OLD = commit("old");
const HEAD = commit("head", ["old"]);

function open(extra: Partial<ReturnType<typeof useProjectState.getState>> = {}) {
  useProjectState.setState({
    project: { id: "p1", name: "Site", location: DIR, location_existing: true, description: "" },
    activeCommit: "head",
    commits: [HEAD, OLD],
    dirty: false,
    changeMap: {},
    ...extra,
  });
}

function backend(opts: { locked?: boolean; commitFails?: boolean; switchFails?: boolean; settings?: Record<string, unknown> } = {}) {
  let active = "head";
  const b = installFakeBackend({
    get_commits: () => [
      { ...HEAD, mark: undefined },
      { ...OLD, mark: undefined },
    ],
    get_commit_mark: (a) => (a.commitHash === "old" ? { name: "red", color: "#ff0000" } : null),
    get_active_commit: () => active,
    get_lock_status: () => opts.locked ?? false,
    need_commit: () => [false, {}],
    commit: () => {
      if (opts.commitFails) throw "nothing to commit";
      return "new";
    },
    switch_commit: (a) => {
      if (opts.switchFails) throw "switch failed";
      active = a.commitHash as string;
      return null;
    },
    edit_commit: () => "edited",
    "plugin:window|create": () => null,
  });
  for (const [k, v] of Object.entries(opts.settings ?? {})) b.settings().set(k, v);
  return b;
}

const names = (b: ReturnType<typeof backend>) => b.commands().map((c) => c.cmd);

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
  useCommitsTable.setState({ selected: [] });
  useProjectLayout.setState({ sidebarExpanded: false });
  vi.mocked(notices.folderChangedNotice).mockClear();
  vi.mocked(notices.lockedNotice).mockClear();
  vi.mocked(notices.switchedNotice).mockClear();
});

describe("switch action", () => {
  it("does nothing for the active commit", async () => {
    const b = backend();
    open();
    const setSwitching = vi.fn();
    await switchAction(HEAD, setSwitching);
    expect(names(b)).toEqual([]);
    expect(setSwitching).not.toHaveBeenCalled();
  });

  it("refuses a dirty folder without automatic commit and starts nothing", async () => {
    const b = backend({ settings: { auto_commit_when_switching: false } });
    open({ dirty: true, changeMap: { "/home/u/site/a.txt": "Added" } });
    const setSwitching = vi.fn();
    await switchAction(OLD, setSwitching);
    expect(notices.folderChangedNotice).toHaveBeenCalledWith(false, true);
    expect(names(b)).toEqual([]);
    expect(setSwitching).not.toHaveBeenCalled();
  });

  it("commits the change summary first when automatic commit is on, then switches", async () => {
    const b = backend({ settings: { auto_commit_when_switching: true } });
    open({ dirty: true, changeMap: { "/home/u/site/a.txt": "Added", "/home/u/site/b.txt": "Deleted" } });
    useProjectLayout.setState({ sidebarExpanded: true });
    const states: boolean[] = [];
    await switchAction(OLD, (on) => states.push(on));
    const c = b.calls.find((x) => x.cmd === "commit")!;
    expect(c.args).toEqual({ directory: DIR, message: "Added1, Deleted1", author: "Velmorant" });
    const order = names(b).filter((n) => ["commit", "need_commit", "get_lock_status", "switch_commit"].includes(n));
    expect(order).toEqual(["commit", "need_commit", "get_lock_status", "switch_commit"]);
    expect(b.calls.find((x) => x.cmd === "switch_commit")!.args).toEqual({ directory: DIR, commitHash: "old" });
    expect(useProjectState.getState().activeCommit).toBe("old");
    expect(notices.switchedNotice).toHaveBeenCalledWith(false, "message old");
    expect(useCommitsTable.getState().selected.map((x) => x.hash)).toEqual(["old"]);
    expect(states[0]).toBe(true);
    expect(states[states.length - 1]).toBe(false);
  });

  it("stops without switching when the automatic commit fails", async () => {
    const b = backend({ commitFails: true, settings: { auto_commit_when_switching: true } });
    open({ dirty: true });
    const states: boolean[] = [];
    await switchAction(OLD, (on) => states.push(on));
    expect(names(b)).not.toContain("switch_commit");
    expect(names(b)).not.toContain("get_lock_status");
    expect(states[states.length - 1]).toBe(false);
  });

  it("refuses while another window holds a lock and ends the switching state", async () => {
    const b = backend({ locked: true });
    open();
    const states: boolean[] = [];
    await switchAction(OLD, (on) => states.push(on));
    expect(notices.lockedNotice).toHaveBeenCalledWith(false);
    expect(names(b)).not.toContain("switch_commit");
    expect(states).toEqual([true, false]);
  });

  it("shows nothing when the switch fails", async () => {
    backend({ switchFails: true });
    open();
    const states: boolean[] = [];
    await switchAction(OLD, (on) => states.push(on));
    expect(notices.switchedNotice).not.toHaveBeenCalled();
    expect(states[states.length - 1]).toBe(false);
    expect(useProjectState.getState().activeCommit).toBe("head");
  });
});

describe("edit action", () => {
  it.each([
    ["a dirty folder", { dirty: true }, false],
    ["a lock", {}, true],
  ] as const)("is refused with %s", async (_n, state, locked) => {
    const b = backend({ locked });
    open(state);
    expect(await editAction("old", "new text")).toBeNull();
    expect(names(b)).not.toContain("edit_commit");
  });

  it("re-words, reloads and answers the new id and list", async () => {
    const b = backend();
    open();
    const result = await editAction("old", "new text");
    expect(b.calls.find((x) => x.cmd === "edit_commit")!.args).toEqual({
      directory: DIR,
      commitHash: "old",
      newMessage: "new text",
    });
    expect(result!.newId).toBe("edited");
    expect(result!.commits.map((c) => c.hash)).toEqual(["head", "old"]);
    const after = names(b).slice(names(b).indexOf("edit_commit") + 1);
    expect(after[0]).toBe("get_commits");
    expect(after[after.length - 1]).toBe("get_active_commit");
  });
});

describe("loading and status", () => {
  it("reads each commit's mark in list order", async () => {
    const b = backend();
    open({ commits: [] });
    await loadCommits();
    const marks = b.calls.filter((c) => c.cmd === "get_commit_mark").map((c) => c.args.commitHash);
    expect(marks).toEqual(["head", "old"]);
    expect(useProjectState.getState().commits.map((c) => c.mark?.name ?? null)).toEqual([null, "red"]);
  });

  it("shows a long list before its marks, then reads them a few at a time", async () => {
    const many = Array.from({ length: 40 }, (_, i) => commit(`c${i}`, i < 39 ? [`c${i + 1}`] : []));
    const pending: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    installFakeBackend({
      get_commits: () => many,
      get_commit_mark: (a) =>
        new Promise((resolve) => {
          most = Math.max(most, ++inFlight);
          pending.push(() => {
            inFlight--;
            resolve(a.commitHash === "c7" ? { name: "green", color: "#01C99E" } : null);
          });
        }),
    });
    open({ commits: [], commitsLoaded: false });
    const done = loadCommits();
    await vi.waitFor(() => expect(pending.length).toBeGreaterThan(0));
    expect(useProjectState.getState().commits).toHaveLength(40);
    expect(useProjectState.getState().commitsLoaded).toBe(true);
    while (pending.length) {
      pending.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    await done;
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(MARK_READS_IN_FLIGHT);
    expect(useProjectState.getState().commits.filter((c) => c.mark).map((c) => c.hash)).toEqual(["c7"]);
  });

  it("a mark change reads that commit alone and updates it where it is shown", async () => {
    let red = false;
    installFakeBackend({
      set_commit_mark: () => ((red = true), null),
      get_commit_mark: (a) => (a.commitHash === "head" && red ? { name: "red", color: "#FF2600" } : null),
      get_commits: () => Promise.reject("must not reload the list"),
    });
    open();
    useCommitsTable.setState({ selected: [HEAD] });
    await markChange("head", "red");
    expect(useProjectState.getState().commits.map((c) => c.mark?.name ?? null)).toEqual(["red", null]);
    expect(useProjectState.getState().commits[1]).toBe(OLD);
    expect(useCommitsTable.getState().selected[0].mark?.name).toBe("red");
  });

  it("a mark changed while the list is being read keeps its new value", async () => {
    let release: () => void = () => undefined;
    let red = false;
    installFakeBackend({
      get_commits: () => [HEAD, OLD],
      get_commit_mark: (a) => {
        if (a.commitHash === "head" && red) return { name: "red", color: "#FF2600" };
        if (a.commitHash === "old" && !red) return new Promise((r) => (release = () => r(null)));
        return null;
      },
      set_commit_mark: () => ((red = true), null),
    });
    open({ commits: [] });
    const reading = loadCommits();
    await vi.waitFor(() => expect(useProjectState.getState().commits).toHaveLength(2));
    await markChange("head", "red");
    release();
    await reading;
    expect(useProjectState.getState().commits[0].mark?.name).toBe("red");
  });

  it.each([
    ["a project without commits", "head not found", false],
    ["any other failure", "permission denied", true],
  ])("reading the active commit of %s", async (_, failure, logged) => {
    installFakeBackend({ get_active_commit: () => Promise.reject(failure) });
    open({ activeCommit: "old" });
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await loadActiveCommit();
    expect(log.mock.calls.length > 0).toBe(logged);
    log.mockRestore();
    expect(useProjectState.getState().activeCommit).toBe(logged ? "old" : "");
  });

  it("a failed status check clears the dirty flag and keeps the change map", async () => {
    installFakeBackend({ need_commit: () => Promise.reject("locked") });
    open({ dirty: true, changeMap: { "/home/u/site/a": "Added" } });
    await statusCheck();
    expect(useProjectState.getState().dirty).toBe(false);
    expect(useProjectState.getState().changeMap).toEqual({ "/home/u/site/a": "Added" });
  });
});

describe("selection with comparison", () => {
  it("opens one comparison window for the second selected commit and empties the selection", async () => {
    const b = backend();
    open();
    selectCommit(HEAD, true);
    selectCommit(OLD, false);
    await Promise.resolve();
    const created = b.calls.filter((c) => c.cmd === "plugin:window|create");
    expect(created).toHaveLength(1);
    expect(created[0].args.label).toMatch(/^compare-commit-\d+$/);
    expect(created[0].args.url).toBe("/compare-commit?project_id=p1&source=head&target=old");
    expect(useCommitsTable.getState().selected).toEqual([]);
  });
});
