import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { routes } from "../../router";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { clearSearchHistory, listSearchHistory } from "../../services/searchHistory";
import { resetProjectState, useCommitsTable, useProjectLayout } from "../project/state";

const DIR = "/home/u/site";
const project = { id: "p1", name: "Site", location: DIR, location_existing: true, description: "" };
const commits = [
  { hash: "c2", parents: ["c1"], tree: "t", author: "V", time: "2024-03-05T10:00:00Z", message: "项目 changed" },
  { hash: "c1", parents: [], tree: "t", author: "V", time: "2024-03-04T10:00:00Z", message: "first draft" },
];

let extraCommits: typeof commits = [];
const covers: string[] = [];

beforeEach(async () => {
  extraCommits = [];
  covers.length = 0;
  await setupTestI18n("en-US");
  resetProjectState();
  await clearSearchHistory("p1");
  useCommitsTable.setState({ selected: [], viewType: "timeline" });
  useProjectLayout.setState({ sidebarExpanded: false });
  installFakeBackend({
    get_project: () => project,
    open_repository: () => null,
    cleanup_lock_files: () => null,
    get_commits: () => [...extraCommits, ...commits],
    get_commit_mark: (a) => (a.commitHash === "c2" ? { name: "red", color: "#ff0000" } : null),
    get_active_commit: () => "c2",
    get_commit_cover: (a) => (covers.push(a.commitHash as string), null),
    need_commit: () => [false, {}],
    "plugin:path|app_cache_dir": () => "/cache",
    "plugin:fs|remove": () => null,
    "plugin:watch|watch": () => null,
    "plugin:watch|unwatch": () => null,
  });
});

describe("commit search", () => {
  it("finds a Chinese message by pinyin, selects the chosen commit and keeps the text in the history", async () => {
    render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: ["/project/p1"] })} />);
    await waitFor(() => expect(screen.getAllByTestId("commit-row")).toHaveLength(2));
    const entry = document.getElementById("search-commits-entry-input") as HTMLInputElement;
    act(() => entry.focus());
    const field = (await screen.findByTestId("search-dialog")).querySelector("input")!;
    expect(field.id).toBe("search-commits-dialog-input");
    fireEvent.change(field, { target: { value: "xiangmu" } });
    const result = await screen.findByTestId("search-result", {}, { timeout: 3000 });
    fireEvent.click(result);
    await waitFor(() => expect(screen.queryByTestId("search-dialog")).toBeNull());
    expect(useCommitsTable.getState().selected.map((c) => c.hash)).toEqual(["c2"]);
    expect(entry.value).toBe("xiangmu");
    await waitFor(async () => expect(await listSearchHistory("p1")).toEqual(["xiangmu"]));

    // Emptying the entry empties the dialog; the history chip puts its text back.
    fireEvent.click(screen.getByTestId("search-entry-clear"));
    act(() => entry.focus());
    const chip = await screen.findByTestId("search-chip");
    const field2 = screen.getByTestId("search-dialog").querySelector("input")!;
    expect(field2.value).toBe("");
    fireEvent.click(chip);
    expect(field2.value).toBe("xiangmu");
    fireEvent.click(screen.getByTestId("search-dialog-clear"));
    expect(field2.value).toBe("");
    fireEvent.click(screen.getByTestId("search-history-clear"));
    await waitFor(() => expect(screen.queryByTestId("search-chip")).toBeNull());
    expect(screen.getByText("Nothing found. Try another keyword?")).toBeTruthy();
  });

  async function searchFor(text: string) {
    const entry = document.getElementById("search-commits-entry-input") as HTMLInputElement;
    act(() => entry.focus());
    const field = (await screen.findByTestId("search-dialog")).querySelector("input")!;
    fireEvent.change(field, { target: { value: text } });
  }

  it("draws only the result cards in sight and fetches only their covers", async () => {
    extraCommits = Array.from({ length: 120 }, (_, i) => ({
      hash: `x${i}`,
      parents: [i < 119 ? `x${i + 1}` : "c2"],
      tree: "t",
      author: "V",
      time: "2024-03-06T10:00:00Z",
      message: `drawing ${i}`,
    }));
    render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: ["/project/p1"] })} />);
    await waitFor(() => expect(screen.getAllByTestId("commit-row").length).toBeGreaterThan(0));
    await searchFor("drawing");
    await screen.findAllByTestId("search-result", {}, { timeout: 3000 });
    const drawn = screen.getAllByTestId("search-result").length;
    expect(drawn).toBeLessThan(60);
    // The sidebar asks for the active commit's cover; the cards for their own.
    const cardCovers = () => covers.filter((h) => h.startsWith("x"));
    await waitFor(() => expect(cardCovers()).toHaveLength(drawn));
    expect(cardCovers()[0]).toBe("x0");
  }, 15000);

  it("clicks inside a result's cover preview neither choose the result nor close the search", async () => {
    render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: ["/project/p1"] })} />);
    await waitFor(() => expect(screen.getAllByTestId("commit-row")).toHaveLength(2));
    await searchFor("first");
    fireEvent.click(await screen.findByTestId("result-cover-zoom", {}, { timeout: 3000 }));
    const zoomIn = await screen.findByRole("button", { name: "+" });
    fireEvent.click(zoomIn);
    fireEvent.click(zoomIn);
    expect(screen.getByText("200%")).toBeTruthy();
    expect(screen.getByTestId("search-dialog")).toBeTruthy();
    expect(useCommitsTable.getState().selected).toEqual([]);
  });
});
