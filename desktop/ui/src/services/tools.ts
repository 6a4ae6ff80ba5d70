import { invoke } from "./command";
import { basename, dirname, join } from "./path";
import i18n from "../i18n";

/** Folder of the front file-manager window; "" when the command fails. */
export async function activeFolder(): Promise<string> {
  try {
    const folder = await invoke<string>("get_active_folder");
    if (!folder) return "";
    return join(dirname(folder), basename(folder));
  } catch {
    return "";
  }
}

export function openWithDefault(path: string): Promise<void> {
  return invoke<void>("open", { path });
}

/** Runs a command-line tool after checking with "which" that it exists. */
export async function runTool(tool: string, args: string[]): Promise<void> {
  if (tool !== "which") {
    try {
      await invoke("excute_command_line", { command: "which", args: [tool] });
    } catch {
      throw i18n.t("未找到命令：") + tool;
    }
  }
  await invoke("excute_command_line", { command: tool, args });
}

/** Every 100 ms looks for the first selector that finds an element and runs the
 *  action on it once; gives up after 5 s. Resolves whether the action ran. */
export function waitForElement(
  selectors: string[],
  action: (el: HTMLElement) => void,
  intervalMs = 100,
  timeoutMs = 5000,
): Promise<boolean> {
  return new Promise((resolve) => {
    const started = Date.now();
    const tick = () => {
      for (const s of selectors) {
        const el = document.querySelector<HTMLElement>(s);
        if (el) {
          action(el);
          resolve(true);
          return;
        }
      }
      if (Date.now() - started >= timeoutMs) {
        resolve(false);
        return;
      }
      setTimeout(tick, intervalMs);
    };
    tick();
  });
}
