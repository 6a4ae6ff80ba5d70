import { VIRTUAL_HASH, type CommitRecord } from "../../types";
import type { Rect } from "../scroll";
import { NODE_HEIGHT, NODE_WIDTH, PADDING_X, type GraphLayout, type GraphLink, type GraphNode } from "./layout";

/** A rectangle in drawing units (the layout's coordinates). */
export interface Area {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** Top-left corner of the view box in drawing units. */
export function viewOrigin(height: number): { x: number; y: number } {
  return { x: -PADDING_X, y: -height / 2 + NODE_HEIGHT / 2 };
}

/** The part of the drawing the container shows, or null before it has been laid out
 *  (then everything is drawn). Before the drawing is there, its corner is taken to be
 *  the container's. */
export function shownArea(container: HTMLElement, svg: SVGSVGElement | null, layout: GraphLayout, scale: number): Area | null {
  const w = container.clientWidth;
  const h = container.clientHeight;
  if (!w || !h) return null;
  const c = container.getBoundingClientRect();
  const s = svg ? svg.getBoundingClientRect() : c;
  const o = viewOrigin(layout.height);
  const x0 = o.x + (c.left - s.left) / scale;
  const y0 = o.y + (c.top - s.top) / scale;
  return { x0, y0, x1: x0 + w / scale, y1: y0 + h / scale };
}

/** The area to draw around what is shown: half a screen more on every side, so that
 *  scrolling and zooming redraw only now and then, each time a few nodes. */
export function drawnArea(shown: Area): Area {
  const w = (shown.x1 - shown.x0) / 2;
  const h = (shown.y1 - shown.y0) / 2;
  return { x0: shown.x0 - w, y0: shown.y0 - h, x1: shown.x1 + w, y1: shown.y1 + h };
}

export function contains(outer: Area, inner: Area): boolean {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

const overlaps = (a: Area, x0: number, y0: number, x1: number, y1: number) =>
  x1 >= a.x0 && x0 <= a.x1 && y1 >= a.y0 && y0 <= a.y1;

/** The drawn area: null draws everything (the container has no size to go by),
 *  undefined nothing but the nodes that are always kept (not measured yet). */
export type DrawnArea = Area | null | undefined;

/** Nodes whose box meets the area, and always those in `keep` (the node of the next
 *  commit, the selected and the active commit, which other parts look for). */
export function nodesIn(layout: GraphLayout, area: DrawnArea, keep: Set<string>): GraphNode[] {
  if (area === null) return layout.nodes;
  if (area === undefined) return layout.nodes.filter((n) => keep.has(n.commit.hash));
  return layout.nodes.filter(
    (n) => keep.has(n.commit.hash) || overlaps(area, n.x, n.y, n.x + NODE_WIDTH, n.y + NODE_HEIGHT),
  );
}

/** Links whose bounding box meets the area. */
export function linksIn(layout: GraphLayout, area: DrawnArea, position: Map<string, GraphNode>): GraphLink[] {
  if (area === null) return layout.links;
  if (area === undefined) return [];
  return layout.links.filter((l) => {
    const p = position.get(l.source);
    const c = position.get(l.target);
    if (!p || !c) return false;
    const top = Math.min(p.y, c.y);
    const bottom = Math.max(p.y, c.y) + NODE_HEIGHT;
    return overlaps(area, p.x + NODE_WIDTH, top, c.x, bottom);
  });
}

/** Where a node's box is in the window, from the drawing's place and scale. */
export function nodeClientRect(node: GraphNode, svg: SVGSVGElement, layout: GraphLayout, scale: number): Rect {
  const s = svg.getBoundingClientRect();
  const o = viewOrigin(layout.height);
  const left = s.left + (node.x - o.x) * scale;
  const top = s.top + (node.y - o.y) * scale;
  const width = NODE_WIDTH * scale;
  const height = NODE_HEIGHT * scale;
  return { left, top, width, height, right: left + width, bottom: top + height };
}

/** The same list when no commit's place in the tree changed (a new mark, say), so the
 *  tree is not laid out again. */
export function sameTree(a: CommitRecord[], b: CommitRecord[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.hash !== y.hash || x.time !== y.time || (x.parents[0] ?? "") !== (y.parents[0] ?? "")) return false;
  }
  return true;
}

export const keepAlways = (selected: string[], active: string) => new Set([VIRTUAL_HASH, active, ...selected]);
