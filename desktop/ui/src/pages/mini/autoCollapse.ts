import { invoke } from "../../services/command";
import { mainWindowExists, toMiniMode } from "../../services/window";

export const MOVE_CHECK_MS = 200;
export const COLLAPSE_DELAY_MS = 500;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function windowPosition(): Promise<string> {
  try {
    return JSON.stringify(await invoke("plugin:window|inner_position"));
  } catch {
    return "";
  }
}

/** After the panel lost the focus: a window that moved is being dragged and stays;
 *  otherwise it collapses, unless a main window exists by then. */
export async function collapseAfterBlur(): Promise<boolean> {
  const before = await windowPosition();
  await sleep(MOVE_CHECK_MS);
  if ((await windowPosition()) !== before) return false;
  await sleep(COLLAPSE_DELAY_MS);
  if (await mainWindowExists()) return false;
  toMiniMode(false);
  return true;
}

/** The panel stays above other windows exactly while pinned. */
export function setAlwaysOnTop(on: boolean): void {
  invoke("plugin:window|set_always_on_top", { alwaysOnTop: on }).catch((e) => console.error("always on top", e));
}
