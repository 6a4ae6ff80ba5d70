import { describe, expect, it } from "vitest";
import { exportName, splitFilePath } from "./exportName";
import { tempCopyName } from "./externalCompare";
import { editorRows, onceASecond } from "./editorText";

describe("small texts of the commit actions", () => {
  it("proposes the project name and the commit's local date", () => {
    const local = new Date(2024, 2, 5, 15, 30).toISOString();
    expect(exportName("Site", local)).toBe("Site 2024.03.05");
  });

  it("keeps the last slash of an exported file path with what follows", () => {
    expect(splitFilePath("/a/b/c.txt")).toEqual(["/a/b", "/c.txt"]);
    expect(splitFilePath("c.txt")).toEqual(["", "c.txt"]);
  });

  it("names a comparison copy from message, commit id and file", () => {
    expect(tempCopyName("A long commit message", "0123456789abcdef", "f.txt")).toBe("A long com-01234-f.txt");
  });

  it("counts editor rows at any line break, at most five", () => {
    expect(editorRows("one")).toBe(1);
    expect(editorRows("a\r\nb\rc\nd")).toBe(4);
    expect(editorRows("1\n2\n3\n4\n5\n6\n7")).toBe(5);
  });

  it("lets a message editor submit once a second, the first call counting", () => {
    let now = 0;
    const calls: string[] = [];
    const submit = onceASecond((s: string) => calls.push(s), () => now);
    submit("first");
    now = 999;
    submit("dropped");
    now = 1000;
    submit("second");
    expect(calls).toEqual(["first", "second"]);
  });
});
