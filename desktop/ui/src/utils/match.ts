// Name matching with pinyin for Chinese names. The pinyin table is large, so it is
// loaded only when a query first needs it.

const CJK = /[\u4e00-\u9fff]/;

export type ToPinyin = (text: string) => string;

export function hasCjk(text: string): boolean {
  return CJK.test(text);
}

/** True when the text contains the query ignoring case, or, for a text holding an
 *  ideograph and a query holding none, when the text's toneless pinyin does. */
export function matchName(text: string, query: string, toPinyin?: ToPinyin | null): boolean {
  const q = query.toLowerCase();
  if (text.toLowerCase().includes(q)) return true;
  if (!toPinyin || !hasCjk(text) || hasCjk(q)) return false;
  return toPinyin(text).toLowerCase().includes(q);
}

let loaded: ToPinyin | null = null;
let loading: Promise<ToPinyin> | null = null;

export function pinyinLoaded(): ToPinyin | null {
  return loaded;
}

export function loadPinyin(): Promise<ToPinyin> {
  if (!loading) {
    loading = import("pinyin-pro").then((m) => {
      loaded = (text: string) =>
        m.pinyin(text, { toneType: "none", type: "array", nonZh: "consecutive" }).join("");
      return loaded;
    });
  }
  return loading;
}
