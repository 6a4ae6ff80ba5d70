import { invoke } from "../../services/command";
import { settingsRead, settingsWrite } from "../../services/settings";
import { toMiniMode } from "../../services/window";

export type ClosingMethod = "to_mini" | "exits_app";
export const CLOSING_METHOD_KEY = "closing_method";

export function isClosingMethod(v: unknown): v is ClosingMethod {
  return v === "to_mini" || v === "exits_app";
}

/** Collapsed mini mode (comparison windows close with it), or the end of the program. */
export function actOnClosing(method: ClosingMethod): void {
  if (method === "to_mini") toMiniMode(false);
  // quit_app never answers: the process ends.
  else invoke("quit_app").catch((e) => console.error("quit_app", e));
}

/** The main window's close request: the stored behaviour, or the question. */
export async function handleCloseRequest(ask: () => void): Promise<void> {
  let method: unknown = null;
  try {
    method = await settingsRead(CLOSING_METHOD_KEY);
  } catch (err) {
    console.error("closing_method", err);
  }
  if (isClosingMethod(method)) actOnClosing(method);
  else ask();
}

/** The dialog's answer: stored first when it is to be remembered. */
export async function confirmClosing(method: ClosingMethod, remember: boolean): Promise<void> {
  if (remember) {
    try {
      await settingsWrite(CLOSING_METHOD_KEY, method);
    } catch (err) {
      console.error("closing_method", err);
    }
  }
  actOnClosing(method);
}
