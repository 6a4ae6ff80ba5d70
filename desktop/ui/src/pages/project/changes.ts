import type { TFunction } from "i18next";
import { basename } from "../../services/path";
import type { ChangeMap } from "./types";

export type ChangeStatus = "Added" | "Modified" | "Deleted";
export const CHANGE_STATUSES: ChangeStatus[] = ["Added", "Modified", "Deleted"];

export interface ChangeRecord {
  path: string;
  status: ChangeStatus;
  name: string;
}

export type ChangeCounts = Record<ChangeStatus, number>;

/** Added, then Modified, then Deleted paths, each group in the map's order;
 *  unchanged paths are dropped. */
export function changeRecords(map: ChangeMap): ChangeRecord[] {
  const out: ChangeRecord[] = [];
  for (const status of CHANGE_STATUSES) {
    for (const [path, s] of Object.entries(map)) {
      if (s === status) out.push({ path, status, name: basename(path) });
    }
  }
  return out;
}

export function changeCounts(records: ChangeRecord[]): ChangeCounts {
  const counts: ChangeCounts = { Added: 0, Modified: 0, Deleted: 0 };
  for (const r of records) counts[r.status]++;
  return counts;
}

/** The non-zero parts, each its label directly followed by its count ("Added3"). */
export function changeParts(records: ChangeRecord[], t: TFunction): string[] {
  const counts = changeCounts(records);
  return CHANGE_STATUSES.filter((s) => counts[s] > 0).map((s) => `${t(s)}${counts[s]}`);
}

/** Default message of automatic commits and pre-filled text of the commit editors. */
export function changeSummary(records: ChangeRecord[], t: TFunction): string {
  const parts = changeParts(records, t);
  return parts.length ? parts.join(t(",")) : t("Folder changed, no changes to files");
}

/** The short change text of the create controls: the parts, or "Folder changed". */
export function changeText(records: ChangeRecord[], t: TFunction): string {
  const parts = changeParts(records, t);
  return parts.length ? parts.join(t(",")) : t("Changes to folder");
}

/** Placeholder of the working-copy editor: the change text, the comma, the hint. */
export function commitPlaceholder(records: ChangeRecord[], t: TFunction): string {
  return changeText(records, t) + t(",") + t("Enter description then ⏎ to commit");
}
