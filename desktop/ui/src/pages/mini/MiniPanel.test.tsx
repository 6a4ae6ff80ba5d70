import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { useProjectList } from "../../store/projectList";
import { resetProjectState } from "../project/state";
import { MiniPanel } from "./MiniPanel";

const PROJECT = { id: "p1", name: "Site", location: "/w/site", location_existing: true, description: "" };
const COMMIT = { hash: "c1", tree: "t", parents: [], author: "Velmorant", time: "2026-01-02T03:04:05Z", message: "first draft" };

function setup(opts: { folder?: string | null; dirty?: boolean; mainWindow?: boolean; auto?: boolean; commits?: () => unknown } = {}) {
  const b = installFakeBackend({
    get_active_folder: () => (opts.folder === null || opts.folder === undefined ? Promise.reject("osascript not found") : opts.folder),
    get_projects: () => [PROJECT],
    get_project: () => PROJECT,
    open_repository: () => null,
    cleanup_lock_files: () => null,
    "plugin:path|app_cache_dir": () => "/cache",
    "plugin:fs|remove": () => null,
    "plugin:watch|watch": () => null,
    "plugin:watch|unwatch": () => null,
    "plugin:window|set_always_on_top": () => null,
    "plugin:window|is_visible": (a) => (a.label === "main" && !opts.mainWindow ? Promise.reject("window not found: main") : true),
    get_commits: opts.commits ?? (() => [COMMIT]),
    get_commit_mark: () => null,
    get_active_commit: () => "c1",
    need_commit: () => [opts.dirty ?? false, opts.dirty ? { "/w/site/a.txt": "Added" } : {}],
    commit: () => "c2",
    initialize_repository: () => "p2",
    switch_to_mini_mode: () => null,
    switch_to_main_mode: () => null,
  }, "mini");
  b.settings().set("auto_commit_when_using_shortcut_keys", opts.auto ?? false);
  render(<MiniPanel />);
  return b;
}

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
  useProjectList.setState({ projects: [] });
});

describe("mini panel", () => {
  it("shows that the commits load, not the hint of a project without commits", async () => {
    let answer: (v: unknown) => void = () => undefined;
    setup({ folder: "/w/site", commits: () => new Promise((r) => (answer = r)) });
    await screen.findByText("Loading");
    expect(document.body.textContent).not.toContain("No commits");
    await act(async () => answer([COMMIT]));
    await screen.findByText("first draft");
  });

  it("shows no folder when the Finder cannot be asked", async () => {
    setup({ folder: null });
    await screen.findByTestId("mini-no-folder");
    expect(screen.getByText("No folder detected")).toBeTruthy();
  });

  it("offers to link a folder of no project and refuses one inside a project", async () => {
    const b = setup({ folder: "/w/other" });
    await screen.findByTestId("mini-not-linked");
    fireEvent.click(document.getElementById("mini-create-project-button")!);
    await waitFor(() => expect(b.commands("initialize_repository").map((c) => c.args)).toEqual([{ directory: "/w/other" }]));
    await waitFor(() => expect(b.emitted.some((e) => e.event === "refresh_projects")).toBe(true));
  });

  it("shows the red line of the folder check", async () => {
    const b = setup({ folder: "/w" });
    await screen.findByTestId("mini-not-linked");
    fireEvent.click(document.getElementById("mini-create-project-button")!);
    const line = await screen.findByTestId("mini-create-message");
    expect(line.textContent).toContain('"/w/site"');
    expect(b.commands("initialize_repository")).toEqual([]);
  });

  it("shows the detected project's commits and commits from its button", async () => {
    const b = setup({ folder: "/w/site/sub", dirty: true });
    await screen.findByText("first draft");
    expect(screen.getByTestId("mini-title").textContent).toBe("Site");
    fireEvent.click(await screen.findByTestId("mini-commit-button"));
    const input = await screen.findByTestId("mini-commit-input");
    fireEvent.change(input, { target: { value: "  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(b.commands("commit")).toEqual([]);
    fireEvent.change(input, { target: { value: "logo" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(b.commands("commit").map((c) => c.args)).toEqual([{ directory: "/w/site", message: "logo", author: "Velmorant" }]));
    await waitFor(() => expect(b.emitted.some((e) => e.event === "checkNeedCommit")).toBe(true));
  });

  it("leaves the commit shortcut to the project page while a main window exists", async () => {
    const b = setup({ folder: "/w/site", dirty: true, mainWindow: true, auto: true });
    await screen.findByTestId("mini-commit-button");
    act(() => b.deliver("create_commit", null));
    await new Promise((r) => setTimeout(r, 30));
    expect(b.commands("commit")).toEqual([]);
  });

  it("commits the change summary on the commit shortcut with automatic commits on", async () => {
    const b = setup({ folder: "/w/site", dirty: true, auto: true });
    await screen.findByTestId("mini-commit-button");
    act(() => b.deliver("create_commit", null));
    await waitFor(() => expect(b.commands("commit").map((c) => c.args.message)).toEqual(["Added1"]));
  });

  it("sends the create-project shortcut to the main window when it has no create button", async () => {
    const b = setup({ folder: "/w/site" });
    await screen.findByText("first draft");
    act(() => b.deliver("create_project", null));
    await waitFor(() =>
      expect(b.commands("switch_to_main_mode").map((c) => c.args)).toEqual([{ setupArgs: "create_project" }]),
    );
  });

  it("links the folder when the create-project shortcut finds its button", async () => {
    const b = setup({ folder: "/w/other" });
    await screen.findByTestId("mini-not-linked");
    act(() => b.deliver("create_project", null));
    await waitFor(() => expect(b.commands("initialize_repository").map((c) => c.args)).toEqual([{ directory: "/w/other" }]));
  });
});
