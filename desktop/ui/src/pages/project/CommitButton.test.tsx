import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import * as Tooltip from "@radix-ui/react-tooltip";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { Toasters } from "../../components/toast";
import { CommitButton } from "./CommitButton";
import { resetProjectState, useProjectState } from "./state";

const DIR = "/home/u/site";

function setup(opts: { fails?: boolean; auto?: boolean } = {}) {
  const b = installFakeBackend({
    commit: () => (opts.fails ? Promise.reject("workdir is clean") : "new"),
    get_commits: () => [],
    get_active_commit: () => "new",
    need_commit: () => [false, {}],
    get_objects_by_commit: () => ({}),
  });
  b.settings().set("auto_commit_when_using_shortcut_keys", opts.auto ?? false);
  useProjectState.setState({
    project: { id: "p1", name: "Site", location: DIR, location_existing: true, description: "" },
    dirty: true,
    changeMap: { [`${DIR}/a.txt`]: "Added", [`${DIR}/b.txt`]: "Modified" },
  });
  render(
    <Tooltip.Provider>
      <CommitButton />
      <Toasters />
    </Tooltip.Provider>,
  );
  return b;
}

const commits = (b: ReturnType<typeof setup>) => b.calls.filter((c) => c.cmd === "commit").map((c) => c.args);

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
});

describe("create node's commit button", () => {
  it("commits the popover's text on Enter and reloads", async () => {
    const b = setup();
    fireEvent.click(screen.getByTestId("commit-button"));
    const input = (await screen.findByTestId("commit-popover-input")) as HTMLTextAreaElement;
    expect(input.placeholder).toBe("Added1, Modified1, Enter description then ⏎ to commit");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(commits(b)).toEqual([]);
    fireEvent.change(input, { target: { value: " new page " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(commits(b)).toEqual([{ directory: DIR, message: "new page", author: "Velmorant" }]));
    await waitFor(() => expect(b.calls.some((c) => c.cmd === "need_commit")).toBe(true));
    expect(screen.queryByTestId("commit-popover-input")).toBeNull();
  });

  it("says so when the commit fails", async () => {
    setup({ fails: true });
    fireEvent.click(screen.getByTestId("commit-button"));
    const input = await screen.findByTestId("commit-popover-input");
    fireEvent.change(input, { target: { value: "x" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("Failed to create commit");
  });

  it("the button's shortcut tip is not drawn over the dialog the button opened", async () => {
    const b = setup();
    b.settings().set("shortcuts", { create_commit: "Ctrl+Shift+S" });
    // The tip is there once the stored shortcut has been read.
    await waitFor(() => {
      fireEvent.blur(screen.getByTestId("commit-button"));
      fireEvent.focus(screen.getByTestId("commit-button"));
      expect(screen.getByRole("tooltip").textContent).toContain("Shift");
    });
    const button = screen.getByTestId("commit-button");
    fireEvent.click(button);
    fireEvent.click(await screen.findByTestId("commit-expand"));
    await screen.findByTestId("commit-dialog-editor");
    // Focus coming back to the button while the dialog is shown opens no tip either.
    fireEvent.focus(button);
    await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  });

  it("carries the text into the expanded dialog with the change list", async () => {
    setup();
    fireEvent.click(screen.getByTestId("commit-button"));
    fireEvent.change(await screen.findByTestId("commit-popover-input"), { target: { value: "draft" } });
    fireEvent.click(screen.getByTestId("commit-expand"));
    const editor = (await screen.findByTestId("commit-dialog-editor")).querySelector("textarea")!;
    expect(editor.value).toBe("draft");
    expect(screen.getAllByTestId("change-row")).toHaveLength(2);
  });

  it.each([
    [true, "Added1, Modified1"],
    [false, null],
  ])("the create_commit shortcut with automatic commit %s", async (auto, message) => {
    const b = setup({ auto });
    await act(async () => b.deliver("create_commit", null));
    if (message) await waitFor(() => expect(commits(b)[0]?.message).toBe(message));
    else {
      await screen.findByTestId("commit-popover-input");
      expect(commits(b)).toEqual([]);
    }
  });
});
