import { useCallback, useEffect, useState } from "react";
import { invoke } from "./command";
import { emit, useListen } from "./events";
import { appDataDir, exists, resourceDir } from "./shell";
import { join } from "./path";
import { platform, type Platform } from "./platform";

export const SETTINGS_FILE = ".settings.dat";

export type ShortcutKey = "create_commit" | "create_project" | "open_ai_chat" | "global_search";
export type Shortcuts = Record<ShortcutKey, string>;
export type Edition = "China" | "Global";

export function defaultShortcuts(p: Platform = platform()): Shortcuts {
  const mod = p === "macos" ? "Command" : "Ctrl";
  return {
    create_commit: `${mod}+Shift+S`,
    create_project: `${mod}+Shift+N`,
    open_ai_chat: `${mod}+Shift+I`,
    global_search: `${mod}+K`,
  };
}

// Base addresses of the assistant page per edition; both editions use "China".
export const DEFAULT_ENDPOINT = {
  China: "https://assistant.velmorant.app",
  Global: "https://assistant.velmorant.app",
};

let editionPromise: Promise<Edition> | null = null;

/** "China" when the installation ships resources/zh-CN.json. */
export function edition(): Promise<Edition> {
  if (!editionPromise) {
    editionPromise = (async () => {
      try {
        const file = join(await resourceDir(), "resources", "zh-CN.json");
        return (await exists(file)) ? "China" : "Global";
      } catch {
        return "Global";
      }
    })();
  }
  return editionPromise;
}

export function resetEditionForTests(): void {
  editionPromise = null;
}

async function settingsPath(): Promise<string> {
  return join(await appDataDir(), SETTINGS_FILE);
}

async function defaultFor(key: string): Promise<unknown> {
  switch (key) {
    case "language":
      return (await edition()) === "China" ? "zh-CN" : "en-US";
    case "shortcuts":
      return defaultShortcuts();
    case "endpoint":
      return { ...DEFAULT_ENDPOINT };
    case "pre_fill_default_text_to_commit_input":
    case "auto_commit_when_switching":
    case "auto_commit_when_using_shortcut_keys":
    case "enable_file_comparison":
      return false;
    default:
      return undefined;
  }
}

async function rawRead(key: string): Promise<unknown> {
  try {
    return await invoke("plugin:store|get", { path: await settingsPath(), key });
  } catch {
    return null;
  }
}

/** Stored value when it counts (true as a condition, or any truth value); otherwise
 *  the default, which is stored when it is itself true as a condition. */
export async function settingsRead<T = unknown>(key: string): Promise<T> {
  const value = await rawRead(key);
  if (typeof value === "boolean" || value) return value as T;
  const def = await defaultFor(key);
  if (def) {
    try {
      await settingsWrite(key, def);
    } catch {
      // A store that cannot be written still yields the default.
    }
  }
  return def as T;
}

export async function settingsWrite<T>(key: string, value: T): Promise<T> {
  const path = await settingsPath();
  await invoke("plugin:store|set", { path, key, value });
  await invoke("plugin:store|save", { path });
  await emit("on_settings_updated", {});
  return value;
}

function sameShortcuts(a: unknown, b: Shortcuts): boolean {
  if (!a || typeof a !== "object") return false;
  const o = a as Record<string, unknown>;
  const keys = new Set([...Object.keys(o), ...Object.keys(b)]);
  for (const k of keys) if (o[k] !== (b as Record<string, unknown>)[k]) return false;
  return true;
}

/** Stored shortcuts over the platform defaults, stored values winning (also empty
 *  ones); written back when the merge changed anything. */
export async function shortcutsMerge(): Promise<Shortcuts> {
  const stored = await rawRead("shortcuts");
  const merged: Shortcuts = { ...defaultShortcuts() };
  if (stored && typeof stored === "object") {
    for (const [k, v] of Object.entries(stored as Record<string, unknown>)) {
      if (typeof v === "string") (merged as Record<string, string>)[k] = v;
    }
  }
  if (!sameShortcuts(stored, merged)) await settingsWrite("shortcuts", merged);
  return merged;
}

export async function shortcutSave(key: ShortcutKey, accelerator: string): Promise<void> {
  const current = { ...(await settingsRead<Record<string, string>>("shortcuts")) };
  delete current.search_projects;
  current[key] = accelerator;
  await settingsWrite("shortcuts", current);
}

/** A setting read when the component is shown and again on every settings change. */
export function useSetting<T>(key: string): [T | undefined, () => void] {
  const [value, setValue] = useState<T | undefined>(undefined);
  const reload = useCallback(() => {
    settingsRead<T>(key).then(setValue, () => undefined);
  }, [key]);
  useEffect(reload, [reload]);
  useListen("on_settings_updated", reload, true, true);
  return [value, reload];
}
