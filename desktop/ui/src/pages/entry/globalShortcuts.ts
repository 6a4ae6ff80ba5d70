import { invoke } from "../../services/command";
import { emit } from "../../services/events";
import { shortcutsMerge, type ShortcutKey } from "../../services/settings";
import { bringWindowForward, mainWindowExists, toMainMode, windowCall } from "../../services/window";
import { parseSetupArgs, repairTrailingQuote } from "../../services/setupArgs";

const ACTIONS: ShortcutKey[] = ["create_commit", "create_project", "open_ai_chat", "global_search"];

/** What one global shortcut does; `projectId` is the project detected when it was registered. */
export async function runShortcutAction(action: ShortcutKey, projectId: string | undefined): Promise<void> {
  switch (action) {
    case "create_commit":
      await emit("create_commit");
      return;
    case "create_project":
      await bringWindowForward();
      await emit("create_project");
      return;
    case "open_ai_chat":
      await bringWindowForward();
      await emit("open_ai_chat");
      return;
    case "global_search":
      await toMainMode(projectId, "global_search");
      await emit("global_search");
  }
}

/** Registers the merged shortcuts afresh; returns accelerator -> action. One the
 *  shell refuses is skipped, the others still count. */
export async function registerShortcuts(): Promise<Map<string, ShortcutKey>> {
  const merged = await shortcutsMerge();
  await invoke("plugin:shortcut|unregister_all").catch((e) => console.error("unregister shortcuts", e));
  const bound = new Map<string, ShortcutKey>();
  for (const [key, accelerator] of Object.entries(merged)) {
    const action = key as ShortcutKey;
    if (!ACTIONS.includes(action) || !accelerator) continue;
    try {
      await invoke("plugin:shortcut|register", { accelerator });
      bound.set(accelerator, action);
    } catch (err) {
      console.error("register shortcut", accelerator, err);
    }
  }
  return bound;
}

/** A second start's setup arguments: only "create_project" with its folder counts. */
export async function handleSetupArgs(payload: unknown): Promise<void> {
  const text = (payload as { setup_args?: unknown } | null)?.setup_args;
  if (typeof text !== "string") return;
  const { command, payload: rest } = parseSetupArgs(text);
  if (command !== "create_project") return;
  const folder = rest.length ? repairTrailingQuote(rest[0]) : "";
  if (await mainWindowExists()) {
    await windowCall("set_focus", "main").catch(() => undefined);
    await emit("create_project", folder);
  } else {
    await toMainMode(undefined, `create_project ${folder}`);
  }
}

