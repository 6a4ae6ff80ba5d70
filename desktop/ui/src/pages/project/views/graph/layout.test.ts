import { describe, expect, it } from "vitest";
import type { CommitRecord } from "../../types";
import { stratify, tree } from "d3-hierarchy";
import { ancestorsOf, firstParentTree, graphData, layoutGraph, linkPath, viewBox } from "./layout";
import { boundScale, wheelScale } from "./zoom";

const c = (hash: string, parent: string | null, minute: number): CommitRecord => ({
  hash,
  parents: parent ? [parent] : [],
  tree: "t",
  author: "Velmorant",
  time: new Date(Date.UTC(2024, 2, 5, 10, minute)).toISOString(),
  message: hash,
  mark: null,
});
const NOW = new Date(Date.UTC(2024, 2, 6));
const at = (l: ReturnType<typeof layoutGraph>, hash: string) => l.nodes.find((n) => n.commit.hash === hash)!;

describe("first-parent hierarchy", () => {
  const place = (root: ReturnType<typeof firstParentTree>) => {
    tree<CommitRecord>().nodeSize([110, 240]).separation(() => 1)(root);
    return root.descendants().map((n) => [n.data.hash, n.depth, n.height, n.x, n.parent?.data.hash ?? null]);
  };
  // Two branches from r, one of them forking again; data newest first as the page sorts it.
  const forked = [c("b2", "b1", 9), c("a3", "a2", 8), c("x1", "a1", 7), c("a2", "a1", 6), c("b1", "r", 5), c("a1", "r", 4), c("r", null, 1)];
  const line = Array.from({ length: 50 }, (_, i) => c(`l${i}`, i < 49 ? `l${i + 1}` : null, 59 - i));

  it.each([
    ["a forked history", forked],
    ["a long single line", line],
  ])("places %s exactly as the library's stratify does", (_, data) => {
    const reference = stratify<CommitRecord>()
      .id((x) => x.hash)
      .parentId((x) => x.parents[0] || null)(data);
    expect(place(firstParentTree(data))).toEqual(place(reference));
  });

  it.each([
    ["a missing parent", [c("a", "gone", 2), c("r", null, 1)], /missing/],
    ["two roots", [c("a", null, 2), c("r", null, 1)], /multiple roots/],
    ["a repeated id", [c("a", "r", 2), c("a", "r", 3), c("r", null, 1)], /duplicate/],
    ["a cycle beside the root", [c("a", "b", 3), c("b", "a", 2), c("r", null, 1)], /cycle/],
  ])("refuses %s", (_, data, error) => {
    expect(() => firstParentTree(data)).toThrow(error);
  });
});

describe("relationship layout", () => {
  it("a chain of three with the active head: four boxes in one row, 1096 px wide, dashed link to the next commit", () => {
    const commits = [c("c3", "c2", 3), c("c2", "c1", 2), c("c1", null, 1)];
    const l = layoutGraph(graphData(commits, "c3", NOW), 0);
    expect(l.nodes.map((n) => [n.commit.hash, n.x, n.y])).toEqual([
      ["c1", 0, 0],
      ["c2", 240, 0],
      ["c3", 480, 0],
      ["-1", 720, 0],
    ]);
    expect(l.width).toBe(1096);
    expect(l.height).toBe(220);
    expect(l.links.filter((k) => k.virtual).map((k) => [k.source, k.target])).toEqual([["c3", "-1"]]);
    expect(viewBox(l.width, l.height)).toBe("-100 -74 1096 220");
  });

  it("two branches: the children stand 110 px apart, newest on top; the parent counts two children", () => {
    // c1 has children c2 (older) and c3 (newer, active); the virtual node hangs below c3.
    const commits = [c("c3", "c1", 3), c("c2", "c1", 2), c("c1", null, 1)];
    const l = layoutGraph(graphData(commits, "c3", NOW), 0);
    const [top, bottom] = [at(l, "c3"), at(l, "c2")];
    expect(bottom.y - top.y).toBe(110);
    expect(at(l, "c1").children).toBe(2);
    expect(l.height).toBeGreaterThanOrEqual(2 * Math.max(Math.abs(top.y), Math.abs(bottom.y)) + 220);
  });

  it("is at least the container's height less 20 px", () => {
    const l = layoutGraph(graphData([c("c1", null, 1)], "c1", NOW), 600);
    expect(l.height).toBe(580);
  });

  it("without an active commit holds the virtual node alone", () => {
    const l = layoutGraph(graphData([c("c1", null, 1)], "", NOW), 0);
    expect(l.nodes.map((n) => n.commit.hash)).toEqual(["-1"]);
    expect(l.width).toBe(376);
  });

  it.each([
    ["several roots", [c("a", null, 1), c("b", null, 2)], "b"],
    ["a missing parent", [c("a", "gone", 1)], "a"],
  ])("throws for %s", (_n, commits, active) => {
    expect(() => layoutGraph(graphData(commits, active, NOW), 0)).toThrow();
  });

  it("the path to a commit three generations below the root", () => {
    const commits = [c("c4", "c3", 4), c("c3", "c2", 3), c("c2", "c1", 2), c("c1", null, 1)];
    const l = layoutGraph(graphData(commits, "c4", NOW), 0);
    expect([...ancestorsOf("c4", l.parentOf)]).toEqual(["c3", "c2", "c1"]);
    expect(ancestorsOf(undefined, l.parentOf).size).toBe(0);
  });

  it("links are S-curves from the parent's right middle to the child's left middle", () => {
    expect(linkPath({ x: 0, y: 0 }, { x: 240, y: 110 })).toBe("M176,36C208,36,208,146,240,146");
  });
});

describe("zoom steps", () => {
  it.each([
    [1, -100, 0.001, 1],
    [1, 100, 0.001, 0.9],
    [0.5, -3, 0.008, 0.524],
    [0.15, 100, 0.001, 0.1],
    [0.1234, -0.4, 0.001, 0.124],
  ])("scale %s with delta %s and step %s -> %s", (k, dy, step, expected) => {
    expect(wheelScale(k, dy, step)).toBe(expected);
  });
  it("a double click multiplies by about 2.01 within the bounds", () => {
    expect(boundScale(0.2 * Math.exp(0.7))).toBe(0.403);
    expect(boundScale(0.8 * Math.exp(0.7))).toBe(1);
  });
});
