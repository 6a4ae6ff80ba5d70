import type { Platform } from "../../services/platform";

/** The key event fields a recorder looks at. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

/** A modifier, "+", and one key that is no "+". */
export const ACCELERATOR_PATTERN = /(\bCtrl\b|\bAlt\b|\bShift\b|\bCommand\b|\bOption\b)\+[^+]+$/;

export const SHORTCUT_IN_USE = "快捷键已被占用";
export const SHORTCUT_UNSUPPORTED = "快捷键不支持当前输入的字符";

/** The accelerator text of one key press. */
export function acceleratorOf(e: KeyPress, p: Platform): string {
  let out = "";
  if (e.ctrlKey) out += "Ctrl+";
  const option = p === "macos" && e.altKey;
  if (p === "macos") {
    if (e.metaKey) out += "Command+";
    if (e.altKey) out += "Option+";
  } else if (e.altKey) {
    out += "Alt+";
  }
  if (e.shiftKey) out += "Shift+";
  if (!MODIFIER_KEYS.has(e.key)) {
    // Option changes the character, so the physical key names it.
    out += option ? e.code.replace(/^Key/, "").toUpperCase() : e.key.toUpperCase();
  }
  return out;
}

/** Whether another action already holds this accelerator. The walk follows the
 *  stored order and ends at the legacy key, as older stores listed it last. */
export function takenByAnother(stored: Record<string, string>, own: string, accelerator: string): boolean {
  for (const [key, value] of Object.entries(stored)) {
    if (key === "search_projects") return false;
    if (key === own) continue;
    if (value === accelerator) return true;
  }
  return false;
}

// The key names the desktop's key grabber understands (besides letters, digits and F-keys).
const NAMED_KEYS = new Set([
  "space", "enter", "return", "esc", "escape", "tab", "backspace", "delete", "insert", "home", "end",
  "pageup", "pagedown", "up", "down", "left", "right", "arrowup", "arrowdown", "arrowleft", "arrowright",
  "plus", "-", "=", ",", ".", "/", ";", "'", "[", "]", "\\", "`",
]);

/** Whether the shell can turn the accelerator's key into a key grab. */
export function acceleratorParses(accelerator: string): boolean {
  const key = accelerator.slice(accelerator.lastIndexOf("+") + 1).toLowerCase();
  if (!key) return false;
  if (NAMED_KEYS.has(key)) return true;
  if (/^[a-z0-9]$/.test(key)) return true;
  return /^f[0-9]{1,2}$/.test(key);
}

export type RecordOutcome =
  | { kind: "leave" }
  | { kind: "wait" }
  | { kind: "save"; accelerator: string }
  | { kind: "error"; text: string };

/** What one key press in a recorder does. A press that is not yet a whole accelerator
 *  (a modifier on its way to its key, or a key without one) changes nothing: the old
 *  value stays until a complete, valid and free one is pressed, or the cross clears it. */
export function recordKey(
  e: KeyPress,
  p: Platform,
  own: string,
  stored: Record<string, string>,
): RecordOutcome {
  if (e.key === "Enter") return { kind: "leave" };
  const accelerator = acceleratorOf(e, p);
  if (!ACCELERATOR_PATTERN.test(accelerator)) return { kind: "wait" };
  if (takenByAnother(stored, own, accelerator)) return { kind: "error", text: SHORTCUT_IN_USE };
  if (!acceleratorParses(accelerator)) return { kind: "error", text: SHORTCUT_UNSUPPORTED };
  return { kind: "save", accelerator };
}
