import { describe, expect, it } from "vitest";
import { childrenCounts, updateSelection } from "./selection";
import type { CommitRecord } from "./types";

const c = (hash: string, parents: string[] = []): CommitRecord => ({
  hash,
  parents,
  tree: "",
  author: "Velmorant",
  time: "2024-03-05T10:00:00Z",
  message: hash,
  mark: null,
});
const A = c("a");
const B = c("b");
const C = c("c");

describe("selection update", () => {
  it.each([
    ["plain click on the only selected empties", [A], A, true, []],
    ["ctrl click on the only selected empties", [A], A, false, []],
    ["plain click on another replaces", [A], B, true, ["b"]],
    ["ctrl click on another appends", [A], B, false, ["a", "b"]],
    ["click on a selected one keeps the others", [A, B, C], B, true, ["a", "c"]],
    ["no commit empties", [A, B], null, true, []],
  ] as const)("%s", (_name, selected, commit, single, expected) => {
    const next = updateSelection([...selected], commit, single);
    expect(next.map((x) => x.hash)).toEqual(expected);
  });
});

describe("children counts", () => {
  it("counts children by first parent only", () => {
    const counts = childrenCounts([c("d", ["a", "x"]), c("b", ["a"]), c("c", ["b"]), c("a")]);
    expect(counts.get("a")).toBe(2);
    expect(counts.get("b")).toBe(1);
    expect(counts.get("x")).toBeUndefined();
  });
});
