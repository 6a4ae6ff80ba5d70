import { observeElementRect, type Virtualizer } from "@tanstack/react-virtual";

/** The scroll area's size for windowed lists; before the area has been laid out
 *  (height 0) the window's height stands in, so the first rows are drawn at once. */
export function observeRectOrWindow<T extends Element>(
  instance: Virtualizer<T, Element>,
  cb: (rect: { width: number; height: number }) => void,
) {
  return observeElementRect(instance, (r) => cb(r.height ? r : { width: r.width, height: window.innerHeight }));
}
