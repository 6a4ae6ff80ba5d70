import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import * as Tooltip from "@radix-ui/react-tooltip";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { ChangeList } from "./ChangeList";
import { changeRecords } from "./changes";
import { launchComparison } from "./externalCompare";
import { resetProjectState, useProjectState } from "./state";

const DIR = "/home/u/site";
const records = changeRecords({
  [`${DIR}/new.txt`]: "Added",
  [`${DIR}/page.md`]: "Modified",
  [`${DIR}/old.txt`]: "Deleted",
});

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
});

function open() {
  useProjectState.setState({
    project: { id: "p1", name: "Site", location: DIR, location_existing: true, description: "" },
    activeCommit: "0123456789",
    commits: [{ hash: "0123456789", parents: [], tree: "", author: "", time: "", message: "Reword the readme", mark: null }],
  });
}

const shownNames = () => screen.getAllByTestId("change-row").map((r) => r.textContent);

describe("change list", () => {
  it("filters by status, shows everything with no box ticked, and opens files that still exist", async () => {
    const b = installFakeBackend({ get_objects_by_commit: () => ({}), open: () => null });
    open();
    render(<ChangeList records={records} />, { wrapper: Tooltip.Provider });
    expect(shownNames()).toEqual(["new.txt", "page.md", "old.txt"]);
    fireEvent.click(screen.getByTestId("change-filter-Added"));
    expect(shownNames()).toEqual(["page.md", "old.txt"]);
    fireEvent.click(screen.getByTestId("change-filter-Modified"));
    fireEvent.click(screen.getByTestId("change-filter-Deleted"));
    expect(shownNames()).toEqual(["new.txt", "page.md", "old.txt"]);
    fireEvent.click(screen.getByText("old.txt"));
    fireEvent.click(screen.getByText("new.txt"));
    expect(b.calls.filter((c) => c.cmd === "open").map((c) => c.args)).toEqual([{ path: `${DIR}/new.txt` }]);
  });

  it("compares a modified file with its stored version when comparison is enabled", async () => {
    const b = installFakeBackend({
      get_objects_by_commit: () => ({ [`${DIR}/page.md`]: "/obj/ab/cd" }),
      create_temp_file: () => "/tmp/velmorant-rozo/copy.md",
      excute_command_line: () => null,
    });
    b.settings().set("enable_file_comparison", true);
    open();
    render(<ChangeList records={records} />, { wrapper: Tooltip.Provider });
    await waitFor(() => expect(screen.getAllByTitle("Compare commits")).toHaveLength(1));
    await waitFor(() => expect(b.calls.some((c) => c.cmd === "get_objects_by_commit")).toBe(true));
    fireEvent.click(screen.getByTitle("Compare commits"));
    await waitFor(() => expect(b.calls.filter((c) => c.cmd === "excute_command_line")).toHaveLength(2));
    expect(b.calls.find((c) => c.cmd === "create_temp_file")!.args).toEqual({
      tempFileName: "Reword the-01234-page.md",
      objectPath: "/obj/ab/cd",
    });
    const runs = b.calls.filter((c) => c.cmd === "excute_command_line").map((c) => c.args);
    expect(runs).toEqual([
      { command: "which", args: ["bcompare"] },
      { command: "bcompare", args: ["/tmp/velmorant-rozo/copy.md", `${DIR}/page.md`] },
    ]);
  });

  it("a missing comparison tool fails with its name", async () => {
    installFakeBackend({
      create_temp_file: () => "/tmp/copy",
      excute_command_line: () => Promise.reject("exit status 1"),
    });
    await expect(
      launchComparison({ activeMessage: "m", activeCommit: "c", fileName: "f", objectPath: "/o", workFile: "/w" }),
    ).rejects.toBe("Command not found:bcompare");
  });
});
