import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import * as Tooltip from "@radix-ui/react-tooltip";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { Toasters } from "../../components/toast";
import { SettingsDialog } from "./SettingsDialog";
import { useSettingsDialog } from "./store";
import { logExportName } from "./logs";

function open(handlers: Parameters<typeof installFakeBackend>[0] = {}) {
  const b = installFakeBackend({ "plugin:shortcut|unregister_all": () => null, ...handlers });
  render(
    <Tooltip.Provider>
      <SettingsDialog />
      <Toasters />
    </Tooltip.Provider>,
  );
  act(() => useSettingsDialog.getState().openSettings());
  return b;
}

beforeEach(async () => {
  await setupTestI18n("en-US");
  useSettingsDialog.setState({ open: false, ignoreProject: null });
});

describe("settings dialog", () => {
  it("shows the back end's log level, or nothing when it cannot be read, and sets a chosen one", async () => {
    const b = open({ get_log_level: () => "debug", set_log_level: () => null });
    const select = (await screen.findByTestId("log-level-select")) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe("debug"));
    fireEvent.change(select, { target: { value: "trace" } });
    expect(select.value).toBe("trace");
    expect(b.commands("set_log_level").map((c) => c.args)).toEqual([{ level: "trace" }]);
  });

  it("leaves the log level empty when the back end fails", async () => {
    open({ get_log_level: () => Promise.reject("no store") });
    const select = (await screen.findByTestId("log-level-select")) as HTMLSelectElement;
    await waitFor(() => expect(select.value).toBe(""));
  });

  it("records shortcuts with the global ones off, and turns them on again when left", async () => {
    const b = open({ get_log_level: () => "error" });
    b.settings().set("shortcuts", { create_commit: "Ctrl+Shift+S", create_project: "Ctrl+Shift+N", open_ai_chat: "Ctrl+Shift+I", global_search: "Ctrl+K" });
    fireEvent.click(screen.getByTestId("settings-menu-shortcuts"));
    const input = (await screen.findByTestId("shortcut-create_commit")) as HTMLInputElement;
    await waitFor(() => expect(input.value).toBe("Ctrl+Shift+S"));
    expect(b.calls.some((c) => c.cmd === "plugin:shortcut|unregister_all")).toBe(true);

    expect(input.placeholder).toBe("Press the shortcut key combination on the keyboard, eg. Ctrl+Shift+A");

    // Ctrl goes down first, then K, which another action holds: the old value stays.
    fireEvent.keyDown(input, { key: "Control", code: "ControlLeft", ctrlKey: true });
    fireEvent.keyDown(input, { key: "k", code: "KeyK", ctrlKey: true });
    await waitFor(() => expect(screen.getByTestId("shortcut-error-create_commit").textContent).toBe("快捷键已被占用"));
    expect(input.value).toBe("Ctrl+Shift+S");
    expect((b.settings().get("shortcuts") as Record<string, string>).create_commit).toBe("Ctrl+Shift+S");

    fireEvent.keyDown(input, { key: "j", code: "KeyJ", ctrlKey: true });
    await waitFor(() => expect(input.value).toBe("Ctrl+J"));
    expect(screen.getByTestId("shortcut-error-create_commit").textContent).toBe("");
    await waitFor(() => expect((b.settings().get("shortcuts") as Record<string, string>).create_commit).toBe("Ctrl+J"));

    fireEvent.click(screen.getByTestId("shortcut-clear-create_commit"));
    await waitFor(() => expect((b.settings().get("shortcuts") as Record<string, string>).create_commit).toBe(""));

    expect(b.emitted.some((e) => e.event === "reregister_shortcuts")).toBe(false);
    fireEvent.click(screen.getByTestId("settings-menu-about"));
    await waitFor(() => expect(b.emitted.some((e) => e.event === "reregister_shortcuts")).toBe(true));
  });

  it("turns the external comparison on only when its tool is found", async () => {
    let found = false;
    const b = open({
      get_log_level: () => "error",
      excute_command_line: () => (found ? null : Promise.reject("exit status 1")),
    });
    fireEvent.click(screen.getByTestId("settings-menu-comparison"));
    const sw = await screen.findByTestId("switch-enable_file_comparison");
    fireEvent.click(sw);
    await screen.findByText("Please go to the Beyond Compare 5 menu and run Install Command Line Tools before enabling.");
    expect(b.settings().get("enable_file_comparison")).toBeFalsy();
    found = true;
    fireEvent.click(sw);
    await waitFor(() => expect(b.settings().get("enable_file_comparison")).toBe(true));
    await waitFor(() => expect(sw.getAttribute("aria-checked")).toBe("true"));
  });

  it("switches this page's language at once and stores it", async () => {
    const b = open({ get_log_level: () => "error" });
    const select = (await screen.findByTestId("language-select")) as HTMLSelectElement;
    expect(select.value).toBe("en-US");
    fireEvent.change(select, { target: { value: "zh-CN" } });
    await screen.findByText("语言");
    await waitFor(() => expect(b.settings().get("language")).toBe("zh-CN"));
    expect(b.emitted.some((e) => e.event === "on_settings_updated")).toBe(true);
  });

  it("proposes logs- and the local date and time in the downloads folder", () => {
    expect(logExportName("/home/u/Downloads", new Date(2026, 0, 2, 3, 4, 5))).toBe("/home/u/Downloads/logs-20260102-030405");
  });
});
