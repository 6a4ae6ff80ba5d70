import { describe, expect, it } from "vitest";
import { installFakeBackend } from "../../test/fakeBackend";
import { handleSetupArgs, registerShortcuts, runShortcutAction } from "./globalShortcuts";

describe("global shortcuts", () => {
  it("registers every non-empty accelerator and skips one the shell refuses", async () => {
    const b = installFakeBackend({
      "plugin:shortcut|unregister_all": () => null,
      "plugin:shortcut|register": (a) => (a.accelerator === "Ctrl+K" ? Promise.reject("cannot grab") : null),
    }, "entry");
    b.settings().set("shortcuts", { create_commit: "", create_project: "Ctrl+Shift+N", open_ai_chat: "Ctrl+Shift+I", global_search: "Ctrl+K" });
    const bound = await registerShortcuts();
    const order = b.calls.filter((c) => c.cmd.startsWith("plugin:shortcut|")).map((c) => c.args.accelerator ?? c.cmd);
    expect(order).toEqual(["plugin:shortcut|unregister_all", "Ctrl+Shift+N", "Ctrl+Shift+I", "Ctrl+K"]);
    expect([...bound.entries()]).toEqual([
      ["Ctrl+Shift+N", "create_project"],
      ["Ctrl+Shift+I", "open_ai_chat"],
    ]);
  });

  it("search opens the detected project in a main window", async () => {
    const b = installFakeBackend({ switch_to_main_mode: () => null }, "entry");
    await runShortcutAction("global_search", "p1");
    expect(b.commands("switch_to_main_mode").map((c) => c.args)).toEqual([{ projectId: "p1", setupArgs: "global_search" }]);
    expect(b.emitted.map((e) => e.event)).toEqual(["global_search"]);
  });

  it("create project brings the mini panel forward without a main window", async () => {
    const b = installFakeBackend({ switch_to_mini_mode: () => null }, "entry");
    await runShortcutAction("create_project", undefined);
    expect(b.commands("switch_to_mini_mode").map((c) => c.args)).toEqual([{ expanded: true }]);
    expect(b.emitted.map((e) => e.event)).toEqual(["create_project"]);
  });
});

describe("second start", () => {
  it.each([
    ["a main window exists", true, { focus: true, event: "/w/new\\", mode: [] }],
    ["no main window", false, { focus: false, event: null, mode: [{ setupArgs: "create_project /w/new\\" }] }],
  ])("create_project with a folder when %s", async (_n, main, want) => {
    const b = installFakeBackend({
      "plugin:window|is_visible": () => (main ? true : Promise.reject("window not found")),
      "plugin:window|set_focus": () => null,
      switch_to_main_mode: () => null,
    }, "entry");
    await handleSetupArgs({ setup_args: 'create_project /w/new"' });
    expect(b.calls.some((c) => c.cmd === "plugin:window|set_focus")).toBe(want.focus);
    expect(b.emitted.find((e) => e.event === "create_project")?.payload ?? null).toBe(want.event);
    expect(b.commands("switch_to_main_mode").map((c) => c.args)).toEqual(want.mode);
  });

  it("ignores other commands", async () => {
    const b = installFakeBackend({}, "entry");
    await handleSetupArgs({ setup_args: "global_search" });
    expect(b.calls).toEqual([]);
  });
});
