import { beforeAll, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { setupTestI18n } from "../../test/i18n";
import { changeCounts, changeRecords, changeSummary, changeText, commitPlaceholder } from "./changes";
import type { ChangeMap } from "./types";

beforeAll(() => setupTestI18n("en-US"));

const map: ChangeMap = {
  "/p/gone.txt": "Deleted",
  "/p/a/new1.txt": "Added",
  "/p/same.txt": "Unchanged",
  "/p/changed.md": "Modified",
  "/p/new2.txt": "Added",
};

describe("change records", () => {
  it("orders added, modified, deleted, keeps map order inside a group and drops unchanged", () => {
    const records = changeRecords(map);
    expect(records.map((r) => [r.status, r.path, r.name])).toEqual([
      ["Added", "/p/a/new1.txt", "new1.txt"],
      ["Added", "/p/new2.txt", "new2.txt"],
      ["Modified", "/p/changed.md", "changed.md"],
      ["Deleted", "/p/gone.txt", "gone.txt"],
    ]);
    expect(changeCounts(records)).toEqual({ Added: 2, Modified: 1, Deleted: 1 });
  });
});

describe("change summary", () => {
  const twoAddedOneDeleted: ChangeMap = { "/p/x": "Added", "/p/y": "Added", "/p/z.txt": "Deleted" };

  it.each([
    ["en-US", "Added2, Deleted1"],
    ["zh-CN", "新增2，删除1"],
  ])("reads %s as %s", async (lang, expected) => {
    await i18n.changeLanguage(lang);
    expect(changeSummary(changeRecords(twoAddedOneDeleted), i18n.t)).toBe(expected);
    await i18n.changeLanguage("en-US");
  });

  it("without file records says the folder changed but no file did", () => {
    const empty = changeRecords({ "/p/empty-dir": "Unchanged" });
    expect(changeSummary(empty, i18n.t)).toBe("Folder changed, no changes to files");
    expect(changeText(empty, i18n.t)).toBe("Folder changed");
  });

  it("builds the working-copy placeholder from the parts", () => {
    const records = changeRecords({ "/p/a": "Added", "/p/b": "Added", "/p/c": "Modified" });
    expect(commitPlaceholder(records, i18n.t)).toBe("Added2, Modified1, Enter description then ⏎ to commit");
    expect(commitPlaceholder([], i18n.t)).toBe("Folder changed, Enter description then ⏎ to commit");
  });
});
