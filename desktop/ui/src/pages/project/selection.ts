import type { CommitRecord } from "./types";

/** A selected commit is removed; otherwise `single` makes it the only one and a
 *  non-single pick appends it; no commit empties the selection. */
export function updateSelection(
  selected: CommitRecord[],
  commit: CommitRecord | null,
  single: boolean,
): CommitRecord[] {
  if (!commit) return [];
  if (selected.some((c) => c.hash === commit.hash)) return selected.filter((c) => c.hash !== commit.hash);
  return single ? [commit] : [...selected, commit];
}

/** Children per commit in the first-parent hierarchy of the given commits. */
export function childrenCounts(commits: { hash: string; parents: string[] }[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const c of commits) {
    const parent = c.parents[0];
    if (parent) counts.set(parent, (counts.get(parent) ?? 0) + 1);
  }
  return counts;
}
