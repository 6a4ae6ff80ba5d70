export const MIN_SCALE = 0.1;
export const MAX_SCALE = 1;
/** Factor of a double click: e to the power 0.7. */
export const DOUBLE_CLICK_FACTOR = Math.exp(0.7);

/** Rounded to three decimals and kept within 0.1..1. */
export function boundScale(k: number): number {
  const r = Math.round(k * 1000) / 1000;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, r));
}

export function wheelStep(pinching: boolean, windows: boolean): number {
  if (pinching) return 0.008;
  return windows ? 0.0003 : 0.001;
}

/** Scale after one wheel event: upwards (negative delta) zooms in, downwards out. */
export function wheelScale(k: number, deltaY: number, step: number): number {
  const change = step * Math.abs(deltaY);
  return boundScale(deltaY < 0 ? k + change : k - change);
}

/** Ease-out over the animation's progress 0..1. */
export function easeOut(t: number): number {
  return 1 - Math.pow(1 - t, 3);
}
