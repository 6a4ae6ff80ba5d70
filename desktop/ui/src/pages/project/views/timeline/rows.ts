import type { CommitRecord } from "../../types";

/** Rows whose mark name contains the chosen one, ignoring case; no choice keeps all. */
export function filterByMark(commits: CommitRecord[], mark: string | null): CommitRecord[] {
  if (!mark) return commits;
  const m = mark.toLowerCase();
  return commits.filter((c) => (c.mark?.name ?? "").toLowerCase().includes(m));
}

/** Whether a message shows its tooltip: always when it has several lines, else only
 *  when the cell cuts it. */
export function wantsMessageTip(message: string, cut: boolean): boolean {
  return /\r|\n/.test(message) || cut;
}
