import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { CLOSE_REQUEST_EVENT, MainWindowClosing } from "./ClosingDialog";

function backend(stored?: string) {
  const b = installFakeBackend({
    quit_app: () => new Promise(() => undefined),
    switch_to_mini_mode: () => null,
    "plugin:window|list": () => ["main", "entry", "mini", "compare-commit-1"],
    "plugin:window|close": () => null,
  });
  if (stored !== undefined) b.settings().set("closing_method", stored);
  return b;
}

const acts = (b: ReturnType<typeof backend>) =>
  b.calls.filter((c) => ["quit_app", "switch_to_mini_mode", "plugin:window|close"].includes(c.cmd));

async function requestClose(b: ReturnType<typeof backend>) {
  await act(async () => b.deliver(CLOSE_REQUEST_EVENT, null, "main"));
}

beforeEach(() => setupTestI18n("en-US"));

describe("closing behaviour of the main window", () => {
  it("quits at once with exits_app", async () => {
    const b = backend("exits_app");
    render(<MainWindowClosing />);
    await requestClose(b);
    await waitFor(() => expect(acts(b).map((c) => c.cmd)).toEqual(["quit_app"]));
    expect(screen.queryByText("Close Velmorant")).toBeNull();
  });

  it("goes to the collapsed mini mode with to_mini and closes comparison windows", async () => {
    const b = backend("to_mini");
    render(<MainWindowClosing />);
    await requestClose(b);
    await waitFor(() => expect(acts(b)).toHaveLength(2));
    expect(acts(b)[0]).toEqual({ cmd: "switch_to_mini_mode", args: { expanded: false } });
    expect(acts(b)[1]).toEqual({ cmd: "plugin:window|close", args: { label: "compare-commit-1" } });
  });

  it("asks without a stored choice; Exit with the box ticked stores exits_app before quitting", async () => {
    const b = backend();
    render(<MainWindowClosing />);
    await requestClose(b);
    await screen.findByText("Close Velmorant");
    fireEvent.click(screen.getByTestId("closing-exit"));
    fireEvent.click(screen.getByTestId("closing-remember"));
    fireEvent.click(screen.getByTestId("closing-confirm"));
    await waitFor(() => expect(acts(b).map((c) => c.cmd)).toEqual(["quit_app"]));
    const store = b.calls.findIndex((c) => c.cmd === "plugin:store|save");
    const quit = b.calls.findIndex((c) => c.cmd === "quit_app");
    expect(store).toBeGreaterThan(-1);
    expect(store).toBeLessThan(quit);
    expect(b.savedSettings()!.closing_method).toBe("exits_app");
    // The next request quits without asking.
    await requestClose(b);
    await waitFor(() => expect(acts(b).filter((c) => c.cmd === "quit_app")).toHaveLength(2));
    expect(screen.queryByText("Close Velmorant")).toBeNull();
  });

  it("switches to mini mode by default without storing, and asks again next time", async () => {
    const b = backend();
    render(<MainWindowClosing />);
    await requestClose(b);
    fireEvent.click(await screen.findByTestId("closing-confirm"));
    await waitFor(() => expect(acts(b)[0]).toEqual({ cmd: "switch_to_mini_mode", args: { expanded: false } }));
    expect(b.settings().has("closing_method")).toBe(false);
    await requestClose(b);
    await screen.findByText("Close Velmorant");
  });

  it("dismissing the dialog stores nothing and does nothing", async () => {
    const b = backend();
    render(<MainWindowClosing />);
    await requestClose(b);
    await screen.findByText("Close Velmorant");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("Close Velmorant")).toBeNull());
    expect(acts(b)).toEqual([]);
    expect(b.settings().has("closing_method")).toBe(false);
  });
});
