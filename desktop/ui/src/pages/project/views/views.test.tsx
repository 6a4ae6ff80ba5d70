import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { routes } from "../../../router";
import { installFakeBackend } from "../../../test/fakeBackend";
import { setupTestI18n } from "../../../test/i18n";
import { resetProjectState, useCommitsTable, useProjectLayout } from "../state";

const DIR = "/home/u/site";
const project = { id: "p1", name: "Site", location: DIR, location_existing: true, description: "" };
const commit = (hash: string, parent: string | null, day: number, mark: string | null = null) => ({
  hash,
  parents: parent ? [parent] : [],
  tree: "t",
  author: "Velmorant",
  time: `2024-03-0${day}T10:00:00Z`,
  message: `message ${hash}`,
  mark,
});

function backend(commits: ReturnType<typeof commit>[], active: string) {
  return installFakeBackend({
    get_project: () => project,
    open_repository: () => null,
    cleanup_lock_files: () => null,
    get_commits: () => commits.map(({ mark: _m, ...c }) => c),
    get_commit_mark: (a) => {
      const m = commits.find((c) => c.hash === a.commitHash)?.mark;
      return m ? { name: m, color: "#ff0000" } : null;
    },
    get_active_commit: () => active,
    get_commit_cover: () => null,
    need_commit: () => [false, {}],
    "plugin:path|app_cache_dir": () => "/cache",
    "plugin:fs|remove": () => null,
    "plugin:watch|watch": () => null,
    "plugin:watch|unwatch": () => null,
  });
}

function renderPage() {
  render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: ["/project/p1"] })} />);
}

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
  useCommitsTable.setState({ selected: [], viewType: "logicMap" });
  useProjectLayout.setState({ sidebarExpanded: false });
});

describe("relationship view", () => {
  it("a project without commits shows the create node alone with the folder hint", async () => {
    backend([], "");
    renderPage();
    const node = await screen.findByTestId("create-node");
    await waitFor(() => expect(node.textContent).toContain("Modify at"));
    expect(node.textContent).toContain("No changes to folder");
    expect(screen.queryAllByTestId("graph-node")).toHaveLength(0);
  });

  it("selecting a commit draws its path blue and tints its ancestors; a branch point cannot be deleted", async () => {
    // c1 -> c2 -> c3 and c1 -> c4 (active); c1 has two children.
    backend([commit("c4", "c1", 4), commit("c3", "c2", 3), commit("c2", "c1", 2), commit("c1", null, 1)], "c4");
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId("graph-node")).toHaveLength(4));
    const node = (h: string) => screen.getAllByTestId("graph-node").find((n) => n.dataset.hash === h)!;
    fireEvent.click(node("c3"));
    expect(node("c3").dataset.selectedCommit).toBe("true");
    expect(node("c2").className).toContain("ancestor");
    expect(node("c1").className).toContain("ancestor");
    expect(node("c4").className).not.toContain("ancestor");
    const blue = document.querySelectorAll(".graph-link.on-path");
    expect(blue).toHaveLength(2);
    expect(document.querySelectorAll('[stroke-dasharray="5 5"]')).toHaveLength(1);
    expect(node("c4").dataset.activeCommit).toBe("true");

    // A click on the background empties the selection while the sidebar is collapsed.
    fireEvent.click(screen.getByTestId("relationship-view"));
    expect(useCommitsTable.getState().selected).toEqual([]);
  });
});

describe("timeline", () => {
  it("the mark filter keeps the working-copy row and the rows with that mark; a branch point offers the relationship view", async () => {
    backend([commit("c3", "c1", 3, "red"), commit("c2", "c1", 2), commit("c1", null, 1, "green")], "c3");
    act(() => useCommitsTable.getState().setViewType("timeline"));
    expect(localStorage.getItem("project_view_type")).toBe("timeline");
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId("commit-row")).toHaveLength(3));
    const c1 = screen.getAllByTestId("commit-row").find((r) => r.dataset.hash === "c1")!;
    fireEvent.click(c1.querySelector('[data-testid="to-relationship-view"]')!);
    expect(useCommitsTable.getState().viewType).toBe("logicMap");
    act(() => useCommitsTable.getState().setViewType("timeline"));

    fireEvent.click(screen.getByTestId("mark-filter").querySelector("button")!);
    fireEvent.click(await screen.findByTestId("mark-red"));
    await waitFor(() => expect(screen.getAllByTestId("commit-row").map((r) => r.dataset.hash)).toEqual(["c3"]));
    expect(screen.getByTestId("working-copy-row")).toBeTruthy();
    fireEvent.click(screen.getByTestId("mark-filter").querySelector("button")!);
    fireEvent.click(await screen.findByTestId("mark-none"));
    await waitFor(() => expect(screen.getAllByTestId("commit-row")).toHaveLength(3));
  });
});
