import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend } from "../test/fakeBackend";
import {
  defaultShortcuts,
  resetEditionForTests,
  settingsRead,
  settingsWrite,
  shortcutSave,
  shortcutsMerge,
} from "./settings";

const writes = (b: ReturnType<typeof installFakeBackend>) =>
  b.calls.filter((c) => c.cmd === "plugin:store|set");

beforeEach(() => resetEditionForTests());

describe("settings read", () => {
  it.each([
    [false, false, 0],
    ["", false, 0],
    [null, false, 0],
    [true, true, 0],
  ])("auto_commit_when_switching stored as %j reads %j with %i writes", async (stored, expected, n) => {
    const b = installFakeBackend();
    if (stored !== null) b.settings().set("auto_commit_when_switching", stored);
    expect(await settingsRead("auto_commit_when_switching")).toBe(expected);
    expect(writes(b)).toHaveLength(n);
  });

  it("a key without a default reads as nothing and writes nothing", async () => {
    const b = installFakeBackend();
    expect(await settingsRead("closing_method")).toBeUndefined();
    expect(await settingsRead("ignored_file_types")).toBeUndefined();
    expect(writes(b)).toHaveLength(0);
  });

  it("a fresh store gets the platform shortcuts, saved, with a settings event", async () => {
    const b = installFakeBackend();
    const value = await settingsRead("shortcuts");
    expect(value).toEqual(defaultShortcuts("linux"));
    expect(b.savedSettings()).toEqual({ shortcuts: defaultShortcuts("linux") });
    expect(b.emitted).toEqual([{ event: "on_settings_updated", payload: {} }]);
  });

  it("the language defaults by edition", async () => {
    installFakeBackend();
    expect(await settingsRead("language")).toBe("en-US");
    resetEditionForTests();
    const b = installFakeBackend({
      "plugin:fs|exists": (a) => a.path === "/res/resources/zh-CN.json",
    });
    expect(await settingsRead("language")).toBe("zh-CN");
    expect(b.settings().get("language")).toBe("zh-CN");
  });

  it("a store that cannot be read gives the defaults", async () => {
    installFakeBackend({
      "plugin:store|get": () => {
        throw "store broken";
      },
      "plugin:store|set": () => {
        throw "store broken";
      },
    });
    expect(await settingsRead("enable_file_comparison")).toBe(false);
    expect(await settingsRead("language")).toBe("en-US");
  });
});

describe("settings write", () => {
  it("sets, saves the whole file and tells every window", async () => {
    const b = installFakeBackend();
    b.settings().set("language", "en-US");
    expect(await settingsWrite("closing_method", "to_mini")).toBe("to_mini");
    expect(b.savedSettings()).toEqual({ language: "en-US", closing_method: "to_mini" });
    expect(b.emitted.map((e) => e.event)).toEqual(["on_settings_updated"]);
  });
});

describe("shortcuts", () => {
  it("merges a stored object over the defaults, an empty text staying empty, and writes it back", async () => {
    const b = installFakeBackend();
    b.settings().set("shortcuts", { create_commit: "" });
    const merged = await shortcutsMerge();
    expect(merged).toEqual({ ...defaultShortcuts("linux"), create_commit: "" });
    expect(b.settings().get("shortcuts")).toEqual(merged);
  });

  it("does not write when nothing changes", async () => {
    const b = installFakeBackend();
    b.settings().set("shortcuts", defaultShortcuts("linux"));
    await shortcutsMerge();
    expect(writes(b)).toHaveLength(0);
  });

  it("saving one drops the legacy search key", async () => {
    const b = installFakeBackend();
    b.settings().set("shortcuts", { ...defaultShortcuts("linux"), search_projects: "Ctrl+P" });
    await shortcutSave("global_search", "Ctrl+Shift+F");
    expect(b.settings().get("shortcuts")).toEqual({
      ...defaultShortcuts("linux"),
      global_search: "Ctrl+Shift+F",
    });
  });

  it("macOS uses Command, every other platform Ctrl", () => {
    expect(defaultShortcuts("macos")).toEqual({
      create_commit: "Command+Shift+S",
      create_project: "Command+Shift+N",
      open_ai_chat: "Command+Shift+I",
      global_search: "Command+K",
    });
    expect(defaultShortcuts("windows").global_search).toBe("Ctrl+K");
  });
});
