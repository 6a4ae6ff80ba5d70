import { describe, expect, it } from "vitest";
import { acceleratorOf, recordKey, SHORTCUT_IN_USE, SHORTCUT_UNSUPPORTED, type KeyPress } from "./shortcutRecording";

const press = (key: string, mods: Partial<KeyPress> = {}, code = `Key${key.toUpperCase()}`): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

const STORED = { create_commit: "Command+Shift+S", create_project: "Command+Shift+N", open_ai_chat: "", global_search: "Command+K" };

describe("shortcut recording", () => {
  it.each([
    ["Command, Shift and S on macOS", press("s", { metaKey: true, shiftKey: true }), "macos", "Command+Shift+S"],
    ["Option takes the physical key", press("å", { altKey: true }, "KeyA"), "macos", "Option+A"],
    ["Ctrl and Alt elsewhere", press("x", { ctrlKey: true, altKey: true }), "linux", "Ctrl+Alt+X"],
    ["Command is not a modifier off macOS", press("k", { metaKey: true }), "linux", "K"],
    ["a modifier alone", press("Shift", { shiftKey: true }), "macos", "Shift+"],
  ] as const)("builds %s", (_name, e, p, want) => {
    expect(acceleratorOf(e, p)).toBe(want);
  });

  it.each([
    ["the key alone keeps the old value", press("s"), { kind: "wait" }],
    ["Shift alone keeps the old value", press("Shift", { shiftKey: true }), { kind: "wait" }],
    ["Command on its way to a key keeps the old value", press("Meta", { metaKey: true }, "MetaLeft"), { kind: "wait" }],
    ["Enter leaves the input", press("Enter", { metaKey: true }), { kind: "leave" }],
    ["a free accelerator is saved", press("j", { metaKey: true }), { kind: "save", accelerator: "Command+J" }],
    ["its own accelerator is saved again", press("s", { metaKey: true, shiftKey: true }), { kind: "save", accelerator: "Command+Shift+S" }],
    ["another action's accelerator is in use", press("k", { metaKey: true }), { kind: "error", text: SHORTCUT_IN_USE }],
    ["a key the shell cannot grab", press("ä", { metaKey: true }, "Quote"), { kind: "error", text: SHORTCUT_UNSUPPORTED }],
    ["an F-key is fine", press("F5", { ctrlKey: true }, "F5"), { kind: "save", accelerator: "Ctrl+F5" }],
  ] as const)("%s", (_name, e, want) => {
    expect(recordKey(e, "macos", "create_commit", STORED)).toEqual(want);
  });

  it("stops looking for a duplicate at the legacy key", () => {
    const legacy = { create_commit: "", search_projects: "Command+F", global_search: "Command+K" };
    expect(recordKey(press("k", { metaKey: true }), "macos", "create_commit", legacy)).toEqual({
      kind: "save",
      accelerator: "Command+K",
    });
  });
});
