import { describe, expect, it, vi } from "vitest";
import { matchName, loadPinyin } from "./match";

describe("name matching", () => {
  it.each([
    ["项目", "angm", true],
    ["项目", "xiangmu", true],
    ["项目", "项", true],
    ["Xmas", "XMAS", true],
    ["Xmas", "xm", true],
    ["我的项目", "dexiang", true],
    ["项目", "zz", false],
    ["Report 2024", "2024", true],
    ["Report", "项", false],
  ])("%s with query %s -> %s", async (text, query, expected) => {
    const toPinyin = await loadPinyin();
    expect(matchName(text, query, toPinyin)).toBe(expected);
  });

  it("never converts a query holding an ideograph, nor a text without one", async () => {
    const real = await loadPinyin();
    const spy = vi.fn(real);
    expect(matchName("项目", "项x", spy)).toBe(false);
    expect(matchName("project", "xiang", spy)).toBe(false);
    expect(spy).not.toHaveBeenCalled();
  });

  it("matches without pinyin only by the text itself", () => {
    expect(matchName("项目", "angm", null)).toBe(false);
    expect(matchName("项目", "目", null)).toBe(true);
  });
});
