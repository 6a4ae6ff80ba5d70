import { transport } from "./bridge";

/** Calls a back-end command; rejects with the error text itself. Keys whose value is
 *  undefined are left out, which is how optional arguments are sent as nothing. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return transport().invoke(cmd, args) as Promise<T>;
}

/** The text of a rejection, when the rejection is a text (the back end's answers are). */
export function errorText(err: unknown): string | null {
  return typeof err === "string" ? err : null;
}
