import { dirname, normalize } from "../services/path";

export type AvailabilityCode =
  | "OK"
  | "ROOT"
  | "IS_WINDOWS_ROOT"
  | "ALREADY_EXIST"
  | "PARENT_EXIST"
  | "CHILDREN_EXIST";

export interface Availability {
  code: AvailabilityCode;
  paths: string[];
}

/** Whether registered path `a` lies above folder `b`. Containment is by whole path
 *  components, so /a/proj is not above /a/proj2 or /a/projx/sub. */
export function liesAbove(a: string, b: string): boolean {
  const na = normalize(a);
  const nb = normalize(b);
  if (na === nb) return false;
  const prefix = na.endsWith("/") ? na : na + "/";
  return nb.startsWith(prefix);
}

export function checkAvailability(
  folder: string,
  locations: string[],
  windows = false,
): Availability {
  if (windows && /^[A-Z]:\\$/.test(folder)) return { code: "IS_WINDOWS_ROOT", paths: [] };
  if (dirname(folder) === ".") return { code: "ROOT", paths: [] };
  const same = normalize(folder);
  if (locations.some((loc) => loc === folder || normalize(loc) === same)) return { code: "ALREADY_EXIST", paths: [] };
  const parents = locations.filter((loc) => liesAbove(loc, folder));
  if (parents.length) return { code: "PARENT_EXIST", paths: parents };
  const children = locations.filter((loc) => liesAbove(folder, loc));
  if (children.length) return { code: "CHILDREN_EXIST", paths: children };
  return { code: "OK", paths: [] };
}

/** The red line under the path: the code's text and, with paths, which they are. */
export function availabilityMessage(a: Availability, t: (key: string) => string): string {
  let text = t(`ProjectPathAvailabilityCode.${a.code}`);
  if (a.paths.length) {
    text += `${t("The linked paths are")} "${a.paths[0]}" `;
    if (a.paths.length > 1) text += `${t("and")}${a.paths.length} ${t("other paths")}`;
  }
  return text;
}
