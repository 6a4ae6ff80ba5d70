import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { routes } from "../../router";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { resetProjectState } from "../project/state";

const DIR = "/home/u/site";
const project = { id: "p1", name: "Site", location: DIR, location_existing: true, description: "" };
const commits = [
  { hash: "c2aaaaaa", parents: ["c1bbbbbb"], tree: "t", author: "V", time: "2024-03-05T10:00:00Z", message: "Second version of it" },
  { hash: "c1bbbbbb", parents: [], tree: "t", author: "V", time: "2024-03-04T10:00:00Z", message: "Fix the layout of page" },
];
const side = (p: string) => ({ object_path: p, is_dir: false, size: 2048, mtime: "2024-03-04T10:00:00Z" });

function backend(diff: () => unknown) {
  return installFakeBackend({
    get_project: () => project,
    get_commits: () => commits,
    get_commit_mark: () => null,
    get_active_commit: () => "c2aaaaaa",
    diff_commits: diff,
    create_temp_file: (a) => `/tmp/velmorant-rozo/${a.tempFileName}`,
    "plugin:opener|open_path": () => null,
    "plugin:window|close": () => null,
    excute_command_line: () => null,
  });
}

function renderAt(source: string, target: string) {
  const path = `/compare-commit?project_id=p1&source=${source}&target=${target}`;
  render(<RouterProvider router={createMemoryRouter(routes, { initialEntries: [path] })} />);
}

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
});

describe("comparison window", () => {
  it("lists the files from the source's side, swaps Add and Delete in exchange mode and previews a version", async () => {
    const b = backend(() => ({
      [`${DIR}/new.txt`]: ["Added", null, side("/obj/new")],
      [`${DIR}/a.txt`]: ["Modified", side("/obj/a1"), side("/obj/a2")],
      [`${DIR}/sub`]: ["Added", null, { ...side("/obj/sub"), is_dir: true }],
    }));
    b.settings().set("enable_file_comparison", true);
    renderAt("c1bbbbbb", "c2aaaaaa");
    await waitFor(() => expect(screen.getAllByTestId("compare-row")).toHaveLength(2));
    expect(b.calls.find((c) => c.cmd === "diff_commits")!.args).toEqual({
      directory: DIR,
      sourceCommit: "c1bbbbbb",
      targetCommit: "c2aaaaaa",
    });
    const newRow = () => screen.getAllByTestId("compare-row").find((r) => r.textContent!.includes("new.txt"))!;
    expect(newRow().dataset.status).toBe("Deleted");
    expect(newRow().textContent).toContain("/");
    expect(screen.getByTestId("compare-count-Deleted").textContent).toBe("Delete 1");
    expect(screen.getByTestId("compare-count-Added").textContent).toBe("Add 0");

    fireEvent.click(screen.getAllByTestId("compare-exchange")[0]);
    expect(newRow().dataset.status).toBe("Added");
    expect(screen.getByTestId("compare-count-Added").textContent).toBe("Add 1");

    // The source column of new.txt is absent; the target column previews its copy.
    const sides = newRow().querySelectorAll('[data-testid="compare-side"]');
    expect(sides).toHaveLength(1);
    fireEvent.click(sides[0]);
    await waitFor(() => expect(b.calls.some((c) => c.cmd === "plugin:opener|open_path")).toBe(true));
    expect(b.calls.find((c) => c.cmd === "create_temp_file")!.args).toEqual({
      tempFileName: "Second ver-new.txt",
      objectPath: "/obj/new",
    });

    // Both versions of a modified file go to the external tool, the source first.
    const aRow = screen.getAllByTestId("compare-row").find((r) => r.textContent!.includes("a.txt"))!;
    fireEvent.click(aRow.querySelector('[data-testid="compare-tool"]')!);
    await waitFor(() =>
      expect(b.calls.filter((c) => c.cmd === "excute_command_line").at(-1)!.args).toEqual({
        command: "bcompare",
        args: ["/tmp/velmorant-rozo/Fix the la-c1bbb-a.txt", "/tmp/velmorant-rozo/Second ver-c2aaa-a.txt"],
      }),
    );

    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(b.calls.some((c) => c.cmd === "plugin:window|close")).toBe(true);
  });

  it.each([
    ["a failed comparison", "c1bbbbbb", () => Promise.reject("boom")],
    ["a commit id that is not in the list", "unknown", () => ({})],
  ])("%s leaves the placeholder row", async (_name, source, diff) => {
    const b = backend(diff);
    renderAt(source, "c2aaaaaa");
    await screen.findByTestId("compare-placeholder");
    await waitFor(() => expect(b.calls.some((c) => c.cmd === "get_commits")).toBe(true));
    if (source === "unknown") expect(b.calls.some((c) => c.cmd === "diff_commits")).toBe(false);
    expect(screen.getByTestId("compare-placeholder").textContent).toBe("////");
  });
});
