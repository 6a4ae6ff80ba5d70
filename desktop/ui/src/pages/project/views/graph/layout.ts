import { hierarchy, tree, type HierarchyNode } from "d3-hierarchy";
import { VIRTUAL_HASH, type CommitRecord } from "../../types";

export const NODE_WIDTH = 176;
export const NODE_HEIGHT = 72;
/** Vertical step between neighbours, horizontal step between generations. */
export const STEP_Y = 110;
export const STEP_X = 240;
export const PADDING_X = 100;

export interface GraphNode {
  commit: CommitRecord;
  x: number;
  y: number;
  depth: number;
  children: number;
}

export interface GraphLink {
  source: string;
  target: string;
  path: string;
  virtual: boolean;
}

export interface GraphLayout {
  nodes: GraphNode[];
  links: GraphLink[];
  /** First parent of every node, for the highlighted path. */
  parentOf: Map<string, string>;
  width: number;
  height: number;
}

/** The record that stands for the commit still to be made. */
export function virtualNode(activeCommit: string, now: Date): CommitRecord {
  return {
    hash: VIRTUAL_HASH,
    parents: activeCommit ? [activeCommit] : [],
    tree: "",
    author: "",
    message: "",
    time: now.toISOString(),
    mark: null,
  };
}

/** The virtual node and the commits, newest first; without an active commit the
 *  virtual node alone. */
export function graphData(commits: CommitRecord[], activeCommit: string, now: Date): CommitRecord[] {
  const v = virtualNode(activeCommit, now);
  if (!activeCommit) return [v];
  const time = (c: CommitRecord) => {
    const t = Date.parse(c.time);
    return Number.isNaN(t) ? 0 : t;
  };
  // Each time is read once, not in every comparison; the sort is stable as before.
  return [v, ...commits]
    .map((c) => ({ c, t: time(c) }))
    .sort((a, b) => b.t - a.t)
    .map((x) => x.c);
}

/** Horizontal S-curve from the middle of the parent's right edge to the middle of the
 *  child's left edge. */
export function linkPath(parent: { x: number; y: number }, child: { x: number; y: number }): string {
  const sx = parent.x + NODE_WIDTH;
  const sy = parent.y + NODE_HEIGHT / 2;
  const tx = child.x;
  const ty = child.y + NODE_HEIGHT / 2;
  const mx = (sx + tx) / 2;
  return `M${sx},${sy}C${mx},${sy},${mx},${ty},${tx},${ty}`;
}

type TreeNode = HierarchyNode<CommitRecord>;
// The library's node type, so that its tree layout can place nodes built here.
const NodeType = hierarchy<CommitRecord>({} as CommitRecord).constructor as new (data: CommitRecord) => TreeNode;

/** The hierarchy by first parent, children in data order, as the library's stratify
 *  builds it, but in linear time: its height pass walks up to the root from every node,
 *  which on a long single line of commits is quadratic. Throws on a duplicate id, a
 *  missing parent, several roots or a cycle. */
export function firstParentTree(data: CommitRecord[]): TreeNode {
  const nodes = new Map<string, TreeNode>();
  for (const c of data) {
    if (nodes.has(c.hash)) throw new Error(`duplicate: ${c.hash}`);
    nodes.set(c.hash, new NodeType(c));
  }
  let root: TreeNode | null = null;
  for (const c of data) {
    const node = nodes.get(c.hash)!;
    const parentId = c.parents[0] || null;
    if (!parentId) {
      if (root) throw new Error("multiple roots");
      root = node;
      continue;
    }
    const parent = nodes.get(parentId);
    if (!parent) throw new Error(`missing: ${parentId}`);
    node.parent = parent;
    (parent.children ??= []).push(node);
  }
  if (!root) throw new Error("no root");
  // Depths top-down, then heights bottom-up, without recursion.
  const order: TreeNode[] = [root];
  for (let i = 0; i < order.length; i++) {
    const n = order[i];
    for (const child of n.children ?? []) {
      (child as { depth: number }).depth = n.depth + 1;
      order.push(child);
    }
  }
  if (order.length !== data.length) throw new Error("cycle");
  for (let i = order.length - 1; i >= 0; i--) {
    const n = order[i];
    if (n.parent && n.parent.height < n.height + 1) (n.parent as { height: number }).height = n.height + 1;
  }
  return root;
}

/** Tidy tree of the graph data by first parent; throws when the records do not form
 *  one tree (several roots, a missing parent). */
export function layoutGraph(data: CommitRecord[], containerHeight: number): GraphLayout {
  const root = firstParentTree(data);
  tree<CommitRecord>()
    .nodeSize([STEP_Y, STEP_X])
    .separation(() => 1)(root);
  const nodes: GraphNode[] = [];
  const links: GraphLink[] = [];
  const parentOf = new Map<string, string>();
  let maxY = 0;
  for (const n of root.descendants()) {
    const y = n.x ?? 0;
    const x = n.depth * STEP_X;
    maxY = Math.max(maxY, Math.abs(y));
    nodes.push({ commit: n.data, x, y, depth: n.depth, children: n.children?.length ?? 0 });
    if (n.parent) {
      parentOf.set(n.data.hash, n.parent.data.hash);
      links.push({
        source: n.parent.data.hash,
        target: n.data.hash,
        path: linkPath({ x: n.parent.depth * STEP_X, y: n.parent.x ?? 0 }, { x, y }),
        virtual: n.data.hash === VIRTUAL_HASH,
      });
    }
  }
  const width = STEP_X * (root.height + 1) + 2 * PADDING_X - (STEP_X - NODE_WIDTH);
  const height = Math.max(2 * maxY + 2 * STEP_Y, containerHeight > 0 ? containerHeight - 20 : 0);
  return { nodes, links, parentOf, width, height };
}

/** The view box: one unit is one pixel and the root's box centre is the vertical middle. */
export function viewBox(width: number, height: number): string {
  return `${-PADDING_X} ${-height / 2 + NODE_HEIGHT / 2} ${width} ${height}`;
}

/** Ids on the path from the root to a commit, the commit itself excepted. */
export function ancestorsOf(hash: string | undefined, parentOf: Map<string, string>): Set<string> {
  const out = new Set<string>();
  let cur = hash ? parentOf.get(hash) : undefined;
  while (cur && !out.has(cur)) {
    out.add(cur);
    cur = parentOf.get(cur);
  }
  return out;
}
