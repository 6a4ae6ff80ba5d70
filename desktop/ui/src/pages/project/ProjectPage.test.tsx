import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { routes } from "../../router";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { resetProjectState, useCommitsTable, useProjectLayout, useProjectState } from "./state";
import { PROJECT_ACCESS_ERROR } from "./types";

const DIR = "/home/u/site";
const project = { id: "p1", name: "Site", location: DIR, location_existing: true, description: "" };
const commits = [
  { hash: "h2", parents: ["h1"], tree: "t", author: "Velmorant", time: "2024-03-05T10:00:00Z", message: "second" },
  { hash: "h1", parents: [], tree: "t", author: "Velmorant", time: "2024-03-04T10:00:00Z", message: "first" },
];

function backend(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  let dirty = true;
  return installFakeBackend({
    get_project: () => project,
    get_projects: () => [project],
    get_project_tags: () => [],
    get_project_covers_folder: () => "/data/projects_covers",
    cleanup_log_files: () => null,
    open_repository: () => null,
    cleanup_lock_files: () => null,
    get_commits: () => commits,
    get_commit_mark: () => null,
    get_active_commit: () => "h2",
    get_commit_cover: () => null,
    need_commit: () => (dirty ? [true, { [`${DIR}/a.txt`]: "Added" }] : [false, {}]),
    commit: () => {
      dirty = false;
      return "h3";
    },
    get_lock_status: () => false,
    edit_commit: () => "h1b",
    "plugin:path|app_cache_dir": () => "/cache",
    "plugin:fs|remove": () => null,
    "plugin:watch|watch": () => null,
    "plugin:watch|unwatch": () => null,
    ...extra,
  });
}

function renderAt(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}

const count = (b: ReturnType<typeof backend>, cmd: string) => b.calls.filter((c) => c.cmd === cmd).length;

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
  useCommitsTable.setState({ selected: [], viewType: "timeline" });
  useProjectLayout.setState({ sidebarExpanded: false });
});

describe("project page", () => {
  it("opens the project, clears locks and covers, checks the folder and watches it", async () => {
    const b = backend();
    const router = renderAt("/project/p1");
    await waitFor(() => expect(screen.getAllByTestId("commit-row")).toHaveLength(2));
    expect(b.calls.find((c) => c.cmd === "open_repository")!.args).toEqual({ directory: DIR });
    expect(b.calls.find((c) => c.cmd === "cleanup_lock_files")!.args).toEqual({ directory: DIR });
    await waitFor(() => expect(b.calls.find((c) => c.cmd === "plugin:fs|remove")!.args).toEqual({ path: "/cache/covers" }));
    const watch = b.calls.find((c) => c.cmd === "plugin:watch|watch")!;
    expect(watch.args).toMatchObject({ path: DIR, delayMs: 2000 });
    expect(screen.getByTestId("project-title").textContent).toBe("Site");
    await screen.findByText("Folder changed");

    // Another watch's event is not ours; our own runs the status check.
    const before = count(b, "need_commit");
    await act(async () => b.deliver("fs_watch", { id: -1, paths: [] }));
    expect(count(b, "need_commit")).toBe(before);
    await act(async () => b.deliver("fs_watch", { id: watch.args.id, paths: [] }));
    await waitFor(() => expect(count(b, "need_commit")).toBe(before + 1));

    // Leaving ends the watch and resets the open project.
    await act(async () => router.navigate("/"));
    await waitFor(() => expect(b.calls.find((c) => c.cmd === "plugin:watch|unwatch")!.args).toEqual({ id: watch.args.id }));
    expect(useProjectState.getState().project).toBeNull();
  });

  it.each([
    ["the name alone", false, DIR],
    ["the name and its folder", true, "/home/u/Shop"],
  ])("renaming %s refreshes the header, and the watch follows the folder", async (_, sync, newDir) => {
    let record = project;
    const b = backend({
      get_project: () => record,
      rename_project: (a) => {
        record = { ...project, name: a.name as string, location: (a.path as string) ?? DIR };
        return null;
      },
      "plugin:fs|rename": () => null,
      need_commit: (a) => (a.directory === DIR && sync ? Promise.reject("project not found") : [true, {}]),
    });
    localStorage.setItem("synchronizingChangesOnRenameProject", sync ? "true" : "false");
    renderAt("/project/p1");
    await waitFor(() => expect(count(b, "plugin:watch|watch")).toBe(1));
    const firstWatch = b.calls.find((c) => c.cmd === "plugin:watch|watch")!;
    fireEvent.pointerDown(screen.getByTestId("project-menu"), { button: 0, pointerType: "mouse" });
    fireEvent.click(await screen.findByText("Rename Project"));
    fireEvent.change(await screen.findByTestId("rename-name"), { target: { value: "Shop" } });
    fireEvent.click(screen.getByTestId("rename-confirm"));
    await waitFor(() => expect(screen.getByTestId("project-title").textContent).toBe("Shop"));
    const watches = b.calls.filter((c) => c.cmd === "plugin:watch|watch");
    expect(watches.at(-1)!.args.path).toBe(newDir);
    if (sync) {
      expect(b.calls.find((c) => c.cmd === "plugin:watch|unwatch")!.args).toEqual({ id: firstWatch.args.id });
      await waitFor(() => expect(b.calls.filter((c) => c.cmd === "need_commit").at(-1)!.args.directory).toBe(newDir));
      await waitFor(() => expect(screen.getByTestId("status-left").textContent).toContain("Folder changed"));
    } else {
      expect(watches).toHaveLength(1);
    }
  });

  it("shows the fixed message when the project cannot be opened", async () => {
    backend({ open_repository: () => Promise.reject("not a repository") });
    renderAt("/project/p1");
    await screen.findByText(PROJECT_ACCESS_ERROR);
  });

  it("commits from the working-copy row with the typed text, then reloads and checks again", async () => {
    const b = backend();
    renderAt("/project/p1");
    const editor = (await screen.findByTestId("working-copy-editor")).querySelector("textarea")!;
    expect(editor.placeholder).toBe("Added1, Enter description then ⏎ to commit");
    fireEvent.change(editor, { target: { value: "  my work  " } });
    const reloads = count(b, "get_commits");
    fireEvent.keyDown(editor, { key: "Enter" });
    await waitFor(() => expect(screen.getByTestId("working-copy-row").textContent).toContain("No changes to folder"));
    expect(b.calls.find((c) => c.cmd === "commit")!.args).toEqual({ directory: DIR, message: "my work", author: "Velmorant" });
    expect(count(b, "get_commits")).toBeGreaterThan(reloads);
  });

  it("a 201st character cannot be typed and an empty text does not commit", async () => {
    const b = backend();
    renderAt("/project/p1");
    const editor = (await screen.findByTestId("working-copy-editor")).querySelector("textarea")!;
    expect(editor.maxLength).toBe(200);
    fireEvent.change(editor, { target: { value: "x".repeat(201) } });
    expect(editor.value).toHaveLength(200);
    fireEvent.change(editor, { target: { value: "   " } });
    fireEvent.keyDown(editor, { key: "Enter" });
    expect(count(b, "commit")).toBe(0);
  });

  it("the sidebar editor cancels an unchanged message without editing", async () => {
    const b = backend({ need_commit: () => [false, {}] });
    useProjectLayout.setState({ sidebarExpanded: true });
    renderAt("/project/p1");
    await waitFor(() => expect(screen.getByTestId("sidebar-message").textContent).toBe("second"));
    fireEvent.click(screen.getByTestId("sidebar-edit"));
    const editor = screen.getByTestId("message-editor") as HTMLTextAreaElement;
    fireEvent.change(editor, { target: { value: " second " } });
    fireEvent.keyDown(editor, { key: "Enter" });
    await screen.findByTestId("sidebar-message");
    expect(count(b, "edit_commit")).toBe(0);
  });

  it("the status bar tells whether the folder changed and hints at a second commit", async () => {
    backend();
    renderAt("/project/p1");
    await waitFor(() => expect(screen.getByTestId("status-left").textContent).toContain("Folder changed"));
    fireEvent.click((await screen.findAllByTestId("commit-row"))[1]);
    expect(screen.getByTestId("status-middle").textContent).toContain("2nd commit");
  });

  it.each([
    [true, "Added1"],
    [false, null],
  ])("the create_commit shortcut with automatic commit %s", async (auto, message) => {
    const b = backend();
    b.settings().set("auto_commit_when_using_shortcut_keys", auto);
    b.settings().set("pre_fill_default_text_to_commit_input", false);
    renderAt("/project/p1");
    const editor = (await screen.findByTestId("working-copy-editor")).querySelector("textarea")!;
    (document.body as HTMLElement).focus();
    await act(async () => b.deliver("create_commit", null));
    if (message) {
      await waitFor(() => expect(b.calls.find((c) => c.cmd === "commit")?.args.message).toBe(message));
    } else {
      await waitFor(() => expect(document.activeElement).toBe(editor));
      expect(count(b, "commit")).toBe(0);
    }
  });

  it("switching with a changed folder asks for a commit first and the toast's box turns on automatic commit", async () => {
    const b = backend({ switch_commit: () => null });
    b.settings().set("auto_commit_when_switching", false);
    renderAt("/project/p1");
    await screen.findByTestId("working-copy-editor");
    fireEvent.click(screen.getAllByTestId("switch-button")[0]);
    await screen.findByText("Folder changed, create commit first");
    expect(count(b, "switch_commit")).toBe(0);
    fireEvent.click(await screen.findByTestId("auto-commit-checkbox"));
    await waitFor(() => expect(b.savedSettings()?.auto_commit_when_switching).toBe(true));
  });
});
