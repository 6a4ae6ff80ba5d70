import { basename } from "../../services/path";
import type { DiffStatusName } from "../project/types";

/** One side of a compared path. */
export interface DiffMeta {
  object_path: string;
  is_dir: boolean;
  size: number;
  mtime: string;
}

/** The `diff_commits` answer: path -> [status, source side, target side]. */
export type DiffResult = Record<string, [DiffStatusName, DiffMeta | null, DiffMeta | null]>;

export interface CompareRow {
  path: string;
  name: string;
  /** Added: only in the target commit; Deleted: only in the source commit. */
  status: DiffStatusName;
  source: DiffMeta | null;
  target: DiffMeta | null;
}

export type FilterStatus = "Added" | "Modified" | "Deleted";
export const FILTER_STATUSES: FilterStatus[] = ["Added", "Modified", "Deleted"];
/** The checkbox label of each displayed status. */
export const FILTER_LABELS: Record<FilterStatus, string> = { Added: "Add", Modified: "Modify", Deleted: "Delete" };

const collator = new Intl.Collator("zh-Hans-CN");

// The engine compares from the target's point of view; the window reads from the source.
const FLIPPED: Record<DiffStatusName, DiffStatusName> = {
  Added: "Deleted",
  Deleted: "Added",
  Modified: "Modified",
  Unchanged: "Unchanged",
};

/** Rows of the files (directories dropped), sorted by name in the Chinese collation. */
export function buildRows(diff: DiffResult | null | undefined): CompareRow[] {
  const rows: CompareRow[] = [];
  for (const [path, [status, source, target]] of Object.entries(diff ?? {})) {
    if (source?.is_dir || target?.is_dir) continue;
    rows.push({ path, name: basename(path), status: FLIPPED[status] ?? status, source, target });
  }
  return rows.sort((a, b) => collator.compare(a.name, b.name));
}

/** The status shown: exchange mode swaps Added and Deleted. */
export function shownStatus(row: CompareRow, exchange: boolean): DiffStatusName {
  if (!exchange) return row.status;
  if (row.status === "Added") return "Deleted";
  if (row.status === "Deleted") return "Added";
  return row.status;
}

export function statusCounts(rows: CompareRow[], exchange: boolean): Record<FilterStatus, number> {
  const counts: Record<FilterStatus, number> = { Added: 0, Modified: 0, Deleted: 0 };
  for (const r of rows) {
    const s = shownStatus(r, exchange);
    if (s !== "Unchanged") counts[s]++;
  }
  return counts;
}

/** Rows of the ticked statuses; with none ticked, every row. */
export function filterRows(rows: CompareRow[], ticked: Record<FilterStatus, boolean>, exchange: boolean): CompareRow[] {
  if (FILTER_STATUSES.every((s) => !ticked[s])) return rows;
  return rows.filter((r) => {
    const s = shownStatus(r, exchange);
    return s !== "Unchanged" && ticked[s];
  });
}

/** Name of the preview copy of one side's file. */
export function previewName(message: string, fileName: string): string {
  return `${message.slice(0, 10)}-${fileName}`;
}
