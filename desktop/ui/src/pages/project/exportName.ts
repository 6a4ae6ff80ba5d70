import { formatDate } from "../../utils/format";

/** Proposed archive name: the project name and the commit's local date. */
export function exportName(projectName: string, commitTime: string): string {
  const d = new Date(commitTime);
  return Number.isNaN(d.getTime()) ? projectName : `${projectName} ${formatDate(d, "yyyy.mm.dd")}`;
}

/** Keeps the last "/" and what follows; the rest is cut by the field's ellipsis. */
export function splitFilePath(path: string): [string, string] {
  const i = path.lastIndexOf("/");
  return i < 0 ? ["", path] : [path.slice(0, i), path.slice(i)];
}
