export interface SetupArgs {
  command: string;
  payload: string[];
}

/** "cmd rest": the command is the text before the first blank; the payload the rest as
 *  one element, or split at every blank. */
export function parseSetupArgs(text: string, split = false): SetupArgs {
  const i = text.indexOf(" ");
  if (i < 0) return { command: text, payload: [] };
  const rest = text.slice(i + 1);
  return { command: text.slice(0, i), payload: split ? rest.split(" ") : [rest] };
}

/** A launcher quoting a Windows folder ending in a backslash leaves a double quote
 *  in its place. */
export function repairTrailingQuote(text: string): string {
  return text.endsWith('"') ? text.slice(0, -1) + "\\" : text;
}
