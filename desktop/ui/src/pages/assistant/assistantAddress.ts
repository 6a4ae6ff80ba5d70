import { DEFAULT_ENDPOINT } from "../../services/settings";

/** Both editions use the "China" entry of the stored endpoints. */
export function assistantEndpoint(stored: unknown): string {
  const china = (stored as { China?: unknown } | null)?.China;
  return typeof china === "string" && china ? china : DEFAULT_ENDPOINT.China;
}

export function assistantAddress(endpoint: string, language: string): string {
  return `${endpoint}/chat?lang=${language === "zh-CN" ? "zh" : "en"}`;
}

/** The origin the frame's messages must come from; none for an unusable endpoint. */
export function endpointOrigin(endpoint: string): string | null {
  try {
    return new URL(endpoint).origin;
  } catch {
    return null;
  }
}

export interface BoxSize {
  width: number;
  height: number;
}

export const MAIN_BOX = { width: 400, height: 552, minWidth: 400, minHeight: 300 };
export const MINI_BOX = { width: 278, height: 650, offset: 11 };

/** The box's distance from the window's right edge: its right edge `offset` px to the
 *  right of the button's, but never past either side of the window. */
export function boxRight(windowWidth: number, buttonRight: number, boxWidth: number, offset: number): number {
  const right = windowWidth - buttonRight - offset;
  return Math.max(0, Math.min(right, windowWidth - boxWidth));
}

/** A size dragged by the left and top edges: at least the minimum, at most what
 *  fits between the window's left/top edge and the box's fixed right/bottom. */
export function resized(start: BoxSize, dx: number, dy: number, maxWidth: number, maxHeight: number): BoxSize {
  const clamp = (v: number, min: number, max: number) => Math.max(min, Math.min(max, v));
  return {
    width: clamp(start.width - dx, MAIN_BOX.minWidth, Math.max(MAIN_BOX.minWidth, maxWidth)),
    height: clamp(start.height - dy, MAIN_BOX.minHeight, Math.max(MAIN_BOX.minHeight, maxHeight)),
  };
}
