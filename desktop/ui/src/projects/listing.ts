import { matchName, type ToPinyin } from "../utils/match";
import { NO_TAG, type Project, type ProjectTag, type SortKey } from "./types";

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

function compare(a: Project, b: Project, key: SortKey, tags: ProjectTag[]): number {
  switch (key) {
    case "name":
      return collator.compare(a.name, b.name);
    case "last_modified":
      return (b.last_modified ?? -1) - (a.last_modified ?? -1);
    case "tags": {
      const pos = (p: Project) => {
        const first = p.tag_ids?.[0];
        const i = first === undefined ? -1 : tags.findIndex((t) => t.id === first);
        return i < 0 ? Number.MAX_SAFE_INTEGER : i;
      };
      return pos(a) - pos(b);
    }
  }
}

export interface ListView {
  sortKey: SortKey;
  sortReverse: boolean;
  searchText: string;
  selectedTagId: string | null;
  tags: ProjectTag[];
}

export function filterProjects(
  projects: Project[],
  view: ListView,
  toPinyin?: ToPinyin | null,
): Project[] {
  const { selectedTagId, sortKey, sortReverse, tags } = view;
  const query = view.searchText.trim();
  let out = projects.filter((p) => {
    if (selectedTagId === NO_TAG) return !p.tag_ids || p.tag_ids.length === 0;
    if (selectedTagId) return !!p.tag_ids?.includes(selectedTagId);
    return true;
  });
  if (query) out = out.filter((p) => matchName(p.name, query, toPinyin));
  const sign = sortReverse ? -1 : 1;
  return [...out].sort((a, b) => sign * compare(a, b, sortKey, tags));
}
