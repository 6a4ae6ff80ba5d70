import { create } from "zustand";
import type { ViewType } from "../state";

export const GRAPH_CONTAINER_ID = "relationship-graph-container";
export const CREATE_NODE_ID = "relationship-graph-create-commit";
export const TIMELINE_CONTAINER_ID = "timeline-table-container";
export const SELECTED_SELECTOR = '[data-selected-commit="true"]';
export const ACTIVE_SELECTOR = '[data-active-commit="true"]';

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

/** Scrolls the container so that the element's centre comes to its centre, when the
 *  element is not fully visible or when forced. */
export function scrollIntoMiddle(el: Element, container: HTMLElement, force = false): void {
  scrollRectIntoMiddle(el.getBoundingClientRect(), container, force);
}

/** The same for a rectangle in window coordinates, for content that is not drawn yet. */
export function scrollRectIntoMiddle(e: Rect, container: HTMLElement, force = false): void {
  const c = container.getBoundingClientRect();
  const inside = e.left >= c.left && e.right <= c.right && e.top >= c.top && e.bottom <= c.bottom;
  if (inside && !force) return;
  container.scrollLeft = e.left - c.left + container.scrollLeft - container.clientWidth / 2 + e.width / 2;
  container.scrollTop = e.top - c.top + container.scrollTop - container.clientHeight / 2 + e.height / 2;
}

export function scrollCreateNodeIntoMiddle(): void {
  const container = document.getElementById(GRAPH_CONTAINER_ID);
  const node = document.getElementById(CREATE_NODE_ID);
  if (container && node) scrollIntoMiddle(node, container);
}

/** A request of another part of the page to bring a commit into view. */
interface RevealState {
  hash: string | null;
  serial: number;
  reveal(hash: string): void;
}

export const useReveal = create<RevealState>((set) => ({
  hash: null,
  serial: 0,
  reveal: (hash) => set((s) => ({ hash, serial: s.serial + 1 })),
}));

/** Brings the selected commit into the middle of the current view. Both views draw
 *  only what is in sight, so each scrolls to the commit's place itself. */
export function revealSelected(_view: ViewType, hash: string): void {
  useReveal.getState().reveal(hash);
}
