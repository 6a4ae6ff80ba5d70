import { create } from "zustand";
import { waitForElement } from "../../../services/tools";
import type { ViewType } from "../state";

export const GRAPH_CONTAINER_ID = "relationship-graph-container";
export const CREATE_NODE_ID = "relationship-graph-create-commit";
export const TIMELINE_CONTAINER_ID = "timeline-table-container";
export const SELECTED_SELECTOR = '[data-selected-commit="true"]';
export const ACTIVE_SELECTOR = '[data-active-commit="true"]';

/** Scrolls the container so that the element's centre comes to its centre, when the
 *  element is not fully visible or when forced. */
export function scrollIntoMiddle(el: Element, container: HTMLElement, force = false): void {
  const e = el.getBoundingClientRect();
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

/** Brings the selected commit into the middle of the current view. The timeline
 *  draws only the rows in sight, so it scrolls to the row itself. */
export function revealSelected(view: ViewType, hash: string): void {
  if (view === "timeline") {
    useReveal.getState().reveal(hash);
    return;
  }
  waitForElement([SELECTED_SELECTOR], (el) => {
    const container = document.getElementById(GRAPH_CONTAINER_ID);
    if (container) scrollIntoMiddle(el, container);
  });
}
