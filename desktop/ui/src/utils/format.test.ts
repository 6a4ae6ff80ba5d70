import { describe, expect, it } from "vitest";
import { dateDisplay, shortcutDisplay, sizeText } from "./format";

describe("date display", () => {
  const now = new Date(2026, 2, 10, 15, 30); // 10 March 2026, 15:30 local
  const hoursAgo = (h: number) => new Date(now.getTime() - h * 3600_000);

  it.each([
    [hoursAgo(1), "en-US", "Today 14:30"],
    [hoursAgo(23), "en-US", "Yesterday 16:30"],
    [hoursAgo(23), "zh-CN", "昨天 16:30"],
    [hoursAgo(2), "zh-CN", "今天 13:30"],
    [new Date(2026, 2, 11, 9, 5), "en-US", "Tomorrow 09:05"],
    [new Date(2026, 2, 11, 9, 5), "zh-CN", "明天 09:05"],
    [new Date(2026, 2, 13, 8, 0), "en-US", "Friday 08:00"],
    [hoursAgo(25), "en-US", "2026-03-09 14:30"],
    [new Date(2025, 0, 2, 3, 4), "en-US", "2025-01-02 03:04"],
  ])("%s in %s", (date, language, expected) => {
    expect(dateDisplay(date, undefined, language, now)).toBe(expected);
  });

  it("takes milliseconds, a custom format, and nothing", () => {
    expect(dateDisplay(hoursAgo(48).getTime(), "dd/mm/yyyy", "en-US", now)).toBe("08/03/2026");
    expect(dateDisplay(undefined)).toBe("");
    expect(dateDisplay(null)).toBe("");
  });
});

describe("size text", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [1048575, "1024.00 KB"],
    [1048576, "1.00 MB"],
    [1073741824, "1.00 GB"],
    [5 * 1073741824, "5.00 GB"],
    ["12", ""],
    [NaN, ""],
    [undefined, ""],
  ])("%j -> %j", (bytes, expected) => {
    expect(sizeText(bytes)).toBe(expected);
  });
});

describe("shortcut display", () => {
  it.each([
    ["Command+Shift+S", "⌘+Shift+S"],
    ["Ctrl+K", "Ctrl+K"],
    ["Command+Command", "⌘+Command"],
  ])("%s -> %s", (a, expected) => expect(shortcutDisplay(a)).toBe(expected));
});
