export const MAX_MESSAGE_LENGTH = 200;

/** Rows of a line editor: its number of lines (CR LF, CR or LF), at most 5. */
export function editorRows(text: string): number {
  return Math.min(5, text.split(/\r\n|\r|\n/).length);
}

/** A message editor submits at most once a second; the first call counts. */
export function onceASecond<A extends unknown[]>(fn: (...a: A) => void, now = () => Date.now()) {
  let last = -Infinity;
  return (...a: A) => {
    const t = now();
    if (t - last < 1000) return;
    last = t;
    fn(...a);
  };
}
