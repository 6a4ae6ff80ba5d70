import { describe, expect, it } from "vitest";
import { buildRows, filterRows, previewName, shownStatus, statusCounts, type DiffMeta, type DiffResult } from "./rows";

const meta = (is_dir = false): DiffMeta => ({ object_path: "/o", is_dir, size: 3, mtime: "2024-03-05T10:00:00Z" });

describe("comparison rows", () => {
  const diff: DiffResult = {
    "/p/new.txt": ["Added", null, meta()],
    "/p/gone.txt": ["Deleted", meta(), null],
    "/p/changed.txt": ["Modified", meta(), meta()],
    "/p/dir": ["Added", null, meta(true)],
    "/p/was-dir": ["Modified", meta(true), meta()],
  };

  it("reads from the source: a file only in the target is Added, one only in the source Deleted; folders never show", () => {
    const rows = buildRows(diff);
    expect(rows.map((r) => [r.name, r.status])).toEqual([
      ["changed.txt", "Modified"],
      ["gone.txt", "Added"],
      ["new.txt", "Deleted"],
    ]);
    // The engine's Added (present only in the target) comes with no source side.
    const newRow = rows.find((r) => r.name === "new.txt")!;
    expect(newRow.source).toBeNull();
  });

  it("exchange mode swaps Added and Deleted and their counts", () => {
    const rows = buildRows({ "/p/a": ["Deleted", meta(), null], "/p/b": ["Deleted", meta(), null], "/p/c": ["Added", null, meta()] });
    expect(statusCounts(rows, false)).toEqual({ Added: 2, Modified: 0, Deleted: 1 });
    expect(statusCounts(rows, true)).toEqual({ Added: 1, Modified: 0, Deleted: 2 });
    expect(shownStatus(rows[0], true)).toBe("Deleted");
    const onlyAdded = { Added: true, Modified: false, Deleted: false };
    expect(filterRows(rows, onlyAdded, false).map((r) => r.name)).toEqual(["a", "b"]);
    expect(filterRows(rows, onlyAdded, true).map((r) => r.name)).toEqual(["c"]);
    expect(filterRows(rows, { Added: false, Modified: false, Deleted: false }, false)).toHaveLength(3);
  });

  it("sorts names by the Chinese collation, not by code point", () => {
    const names = ["b.txt", "项目.txt", "A.txt", "阿.txt"];
    const rows = buildRows(Object.fromEntries(names.map((n) => [`/p/${n}`, ["Modified", meta(), meta()]])) as DiffResult);
    const expected = [...names].sort(new Intl.Collator("zh-Hans-CN").compare);
    expect(rows.map((r) => r.name)).toEqual(expected);
    expect(expected).not.toEqual([...names].sort());
  });

  it("names a preview after the first ten characters of the message", () => {
    expect(previewName("Fix the layout of page", "a.txt")).toBe("Fix the la-a.txt");
  });
});
