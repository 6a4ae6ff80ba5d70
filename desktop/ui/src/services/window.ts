import { invoke } from "./command";

export function toMainMode(projectId?: string, setupArgs?: string): Promise<void> {
  return invoke<void>("switch_to_main_mode", { projectId, setupArgs });
}

/** Not waited for; comparison windows close with it. */
export function toMiniMode(expanded: boolean, projectId?: string): void {
  invoke("switch_to_mini_mode", { expanded, projectId }).catch((e) => console.error(e));
  closeWindowsWithPrefix("compare-commit").catch(() => undefined);
}

export async function windowLabels(): Promise<string[]> {
  try {
    return await invoke<string[]>("plugin:window|list");
  } catch {
    return [];
  }
}

async function closeWindowsWithPrefix(prefix: string): Promise<void> {
  for (const label of await windowLabels()) {
    if (label.startsWith(prefix)) await invoke("plugin:window|close", { label });
  }
}

/** A window query answers only for a window that exists. */
export async function windowExists(label: string): Promise<boolean> {
  try {
    await invoke("plugin:window|is_visible", { label });
    return true;
  } catch {
    return false;
  }
}

export const mainWindowExists = () => windowExists("main");

export async function bringWindowForward(): Promise<void> {
  if (await mainWindowExists()) await toMainMode();
  else toMiniMode(true);
}

export const windowCall = (op: string, label?: string) =>
  invoke<unknown>(`plugin:window|${op}`, label ? { label } : {});

export const startDragging = () => windowCall("start_dragging").catch(() => undefined);
