import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { routes } from "../../../router";
import { installFakeBackend } from "../../../test/fakeBackend";
import { setupTestI18n } from "../../../test/i18n";
import { resetProjectState, useCommitsTable, useProjectLayout, useProjectState } from "../state";
import { GRAPH_CONTAINER_ID, revealSelected } from "./scroll";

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

function backend(commits: ReturnType<typeof commit>[], active: string, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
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
    ...extra,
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

/** jsdom lays nothing out: give the graph's container 800 x 600 px at the window's corner,
 *  the drawing under it as far as it is scrolled, and each node box where its layout put it. */
function layOutGraph() {
  const restore: (() => void)[] = [];
  const stub = (proto: object, name: string, desc: PropertyDescriptor) => {
    const old = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, { configurable: true, ...desc });
    restore.push(() => (old ? Object.defineProperty(proto, name, old) : delete (proto as Record<string, unknown>)[name]));
  };
  const container = () => document.getElementById(GRAPH_CONTAINER_ID)!;
  const rect = (left: number, top: number, width: number, height: number) =>
    ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON() {} }) as DOMRect;
  const offsets = new WeakMap<Element, { left: number; top: number }>();
  const offset = (el: Element) => offsets.get(el) ?? { left: 0, top: 0 };
  stub(HTMLElement.prototype, "clientWidth", { get(this: HTMLElement) { return this.id === GRAPH_CONTAINER_ID ? 800 : 0; } });
  stub(HTMLElement.prototype, "clientHeight", { get(this: HTMLElement) { return this.id === GRAPH_CONTAINER_ID ? 600 : 0; } });
  stub(Element.prototype, "scrollLeft", {
    get(this: Element) { return offset(this).left; },
    set(this: Element, v: number) { offsets.set(this, { ...offset(this), left: v }); },
  });
  stub(Element.prototype, "scrollTop", {
    get(this: Element) { return offset(this).top; },
    set(this: Element, v: number) { offsets.set(this, { ...offset(this), top: v }); },
  });
  const svgRect = () => {
    const svg = document.querySelector('[data-testid="graph-svg"]')!;
    const c = container();
    return rect(-c.scrollLeft, -c.scrollTop, Number(svg.getAttribute("width")), Number(svg.getAttribute("height")));
  };
  stub(Element.prototype, "getBoundingClientRect", {
    value(this: Element) {
      if (this.id === GRAPH_CONTAINER_ID) return rect(0, 0, 800, 600);
      if (this.getAttribute("data-testid") === "graph-svg") return svgRect();
      let box: Element | null = this.parentElement;
      while (box && box.localName !== "foreignObject") box = box.parentElement;
      if (box && this.matches('[data-testid="graph-node"], [data-testid="create-node"]')) {
        const svg = svgRect();
        const [, vy] = document.querySelector('[data-testid="graph-svg"]')!.getAttribute("viewBox")!.split(" ").map(Number);
        return rect(svg.left + Number(box.getAttribute("x")) + 100, svg.top + Number(box.getAttribute("y")) - vy, 176, 72);
      }
      return rect(0, 0, 0, 0);
    },
  });
  return () => restore.reverse().forEach((r) => r());
}

describe("relationship view of a long history", () => {
  // c0 (newest, active) back to c39; each generation 240 px to the right of its parent.
  const chain = Array.from({ length: 40 }, (_, i) => commit(`c${i}`, i < 39 ? `c${i + 1}` : null, 1));
  chain.forEach((c, i) => (c.time = new Date(Date.UTC(2024, 2, 1) + (40 - i) * 60000).toISOString()));
  const drawn = () => screen.queryAllByTestId("graph-node").map((n) => n.dataset.hash!);
  const centreX = (hash: string) => {
    const r = screen.getAllByTestId("graph-node").find((n) => n.dataset.hash === hash)!.getBoundingClientRect();
    return r.left + r.width / 2;
  };
  let restore: () => void = () => undefined;
  beforeEach(() => {
    restore = layOutGraph();
    return () => restore();
  });

  it("draws only the nodes near the shown part, and follows the scroll", async () => {
    backend(chain, "c0");
    renderPage();
    await waitFor(() => expect(drawn()).toContain("c0"));
    await waitFor(() => expect(centreX("c0")).toBeCloseTo(400));
    expect(drawn().length).toBeLessThan(20);
    expect(drawn()).not.toContain("c20");
    const c = document.getElementById(GRAPH_CONTAINER_ID)!;
    act(() => {
      c.scrollLeft = 19 * 240 + 100 + 88 - 400; // c20 is 19 generations after the root c39
      c.dispatchEvent(new Event("scroll"));
    });
    await waitFor(() => expect(drawn()).toContain("c20"));
    expect(drawn()).toContain("c0");
    expect(drawn()).not.toContain("c39");
  });

  it("a chosen search result comes into view while another commit is selected", async () => {
    backend(chain, "c0");
    renderPage();
    await waitFor(() => expect(centreX("c0")).toBeCloseTo(400));
    fireEvent.click(screen.getAllByTestId("graph-node").find((n) => n.dataset.hash === "c2")!);
    expect(useCommitsTable.getState().selected.map((c) => c.hash)).toEqual(["c2"]);
    act(() => {
      useCommitsTable.getState().setSelected([useProjectState.getState().commits[9]]);
      revealSelected("logicMap", "c9");
    });
    await waitFor(() => expect(centreX("c9")).toBeCloseTo(400));
  });
});

describe("while the commits load", () => {
  it.each(["logicMap", "timeline"] as const)("the %s view shows that it loads, not the hint of an empty project", async (view) => {
    let answer: (v: unknown) => void = () => undefined;
    backend([commit("c1", null, 1)], "c1", { get_commits: () => new Promise((r) => (answer = r)) });
    useCommitsTable.setState({ viewType: view });
    renderPage();
    await screen.findByText("Loading");
    expect(document.body.textContent).not.toContain("Modify at");
    expect(document.body.textContent).not.toContain("No commits");
    await act(async () => answer([{ ...commit("c1", null, 1), mark: undefined }]));
    await waitFor(() => expect(screen.queryByText("Loading")).toBeNull());
    expect(screen.getAllByTestId(view === "timeline" ? "commit-row" : "graph-node")).toHaveLength(1);
  });
});

describe("view menu", () => {
  it("a choice with the mouse leaves no focus on the View button", async () => {
    backend([commit("c1", null, 1)], "c1");
    renderPage();
    const button = await screen.findByTestId("view-menu");
    fireEvent.pointerDown(button, { button: 0, pointerType: "mouse" });
    const item = await screen.findByTestId("view-timeline");
    fireEvent.pointerDown(item, { button: 0, pointerType: "mouse" });
    fireEvent.click(item);
    await waitFor(() => expect(useCommitsTable.getState().viewType).toBe("timeline"));
    await waitFor(() => expect(screen.queryByTestId("view-timeline")).toBeNull());
    expect(document.activeElement).not.toBe(button);
  });
});

describe("timeline", () => {
  it("the working-copy row's folder link keeps the path's leading slash in front", async () => {
    backend([], "");
    useCommitsTable.setState({ viewType: "timeline" });
    renderPage();
    const link = await screen.findByTestId("working-copy-folder");
    // Cut from the left in a right-to-left box, the text must start left-to-right.
    expect(link.textContent).toBe(`\u200e${DIR}`);
  });

  it.each([
    ["the header row", () => screen.getByText("Commit message"), true],
    ["the grey area around the table", () => document.getElementById("timeline-table-container")!, true],
    ["another row's time cell", () => screen.getAllByTestId("commit-row")[1].querySelector(".col-time")!, false],
  ])("with the sidebar collapsed, a click on %s", async (_, target, empties) => {
    backend([commit("c2", "c1", 2), commit("c1", null, 1)], "c2");
    useCommitsTable.setState({ viewType: "timeline" });
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId("commit-row")).toHaveLength(2));
    fireEvent.click(screen.getAllByTestId("commit-row")[0]);
    expect(useCommitsTable.getState().selected.map((c) => c.hash)).toEqual(["c2"]);
    fireEvent.click(target());
    expect(useCommitsTable.getState().selected.map((c) => c.hash)).toEqual(empties ? [] : ["c1"]);
  });

  it("the mark filter keeps the working-copy row and the rows with that mark; a branch point offers the relationship view", async () => {
    backend([commit("c3", "c1", 3, "red"), commit("c2", "c1", 2), commit("c1", null, 1, "green")], "c3");
    act(() => useCommitsTable.getState().setViewType("timeline"));
    expect(localStorage.getItem("project_view_type")).toBe("timeline");
    renderPage();
    await waitFor(() => expect(screen.getAllByTestId("commit-row")).toHaveLength(3));
    const c1 = screen.getAllByTestId("commit-row").find((r) => r.dataset.hash === "c1")!;
    const c2 = screen.getAllByTestId("commit-row").find((r) => r.dataset.hash === "c2")!;
    // The way to the relationship view does not look like the Delete/Export menu.
    expect(c1.querySelector('[data-testid="to-relationship-view"] svg')!.innerHTML).not.toBe(
      c2.querySelector('[data-testid="commit-menu"] svg')!.innerHTML,
    );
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
