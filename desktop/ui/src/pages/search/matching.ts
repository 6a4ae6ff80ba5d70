import { hasCjk, loadPinyin, matchName, pinyinLoaded, type ToPinyin } from "../../utils/match";
import type { CommitRecord } from "../project/types";

export const SEARCH_INTERVAL_MS = 400;

/** Commits in list order whose message matches the trimmed text; none for an empty text. */
export function matchCommits(commits: CommitRecord[], text: string, toPinyin: ToPinyin | null): CommitRecord[] {
  const q = text.trim();
  if (!q) return [];
  return commits.filter((c) => matchName(c.message, q, toPinyin));
}

/** The pinyin table, loaded only when a Latin query meets a Chinese message. */
export async function pinyinFor(commits: CommitRecord[], text: string): Promise<ToPinyin | null> {
  const q = text.trim();
  if (!q || hasCjk(q) || !commits.some((c) => hasCjk(c.message))) return pinyinLoaded();
  return pinyinLoaded() ?? (await loadPinyin());
}

/** Runs at most once per interval: the first call of a burst at once, the last one
 *  when the interval is over. */
export function throttle<A extends unknown[]>(fn: (...a: A) => void, ms: number) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: A | null = null;
  const open = () => {
    timer = setTimeout(() => {
      timer = null;
      if (pending) {
        const a = pending;
        pending = null;
        fn(...a);
        open();
      }
    }, ms);
  };
  return {
    call(...a: A) {
      if (timer) {
        pending = a;
        return;
      }
      fn(...a);
      open();
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
