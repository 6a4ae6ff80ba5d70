import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommitRecord } from "../project/types";
import { matchCommits, pinyinFor, throttle } from "./matching";

const c = (hash: string, message: string): CommitRecord => ({
  hash,
  message,
  parents: [],
  tree: "t",
  author: "Velmorant",
  time: "2024-03-05T10:00:00Z",
  mark: null,
});
const commits = [c("3", "项目 changed"), c("2", "Fix the Layout"), c("1", "layout draft")];

describe("commit search matching", () => {
  it.each([
    ["layout", ["2", "1"]],
    ["  LAYOUT ", ["2", "1"]],
    ["项目", ["3"]],
    ["xiangmu", ["3"]],
    ["   ", []],
    ["nothing", []],
  ])("%j finds %j in list order", async (text, expected) => {
    const toPinyin = await pinyinFor(commits, text);
    expect(matchCommits(commits, text, toPinyin).map((x) => x.hash)).toEqual(expected);
  });
});

describe("search throttle", () => {
  afterEach(() => vi.useRealTimers());
  it("handles the first change at once and the last of a burst after 400 ms, never more often", () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const t = throttle((s: string) => seen.push(s), 400);
    t.call("a");
    t.call("ab");
    t.call("abc");
    expect(seen).toEqual(["a"]);
    vi.advanceTimersByTime(399);
    expect(seen).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["a", "abc"]);
    t.call("abcd");
    expect(seen).toEqual(["a", "abc"]);
    vi.advanceTimersByTime(400);
    expect(seen).toEqual(["a", "abc", "abcd"]);
    vi.advanceTimersByTime(1000);
    t.call("x");
    expect(seen).toEqual(["a", "abc", "abcd", "x"]);
  });
});
