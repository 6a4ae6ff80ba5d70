import { describe, expect, it } from "vitest";
import { folderRenameError, validateProjectName, SPECIAL_CHARACTERS_MESSAGE } from "./validation";

describe("project name validation", () => {
  it.each([
    ["   ", "Please enter the project name"],
    ["", "Please enter the project name"],
    ["a/b", SPECIAL_CHARACTERS_MESSAGE],
    ['say "hi"', SPECIAL_CHARACTERS_MESSAGE],
    ["a\\b", SPECIAL_CHARACTERS_MESSAGE],
    ["a:b", SPECIAL_CHARACTERS_MESSAGE],
    ["what?", SPECIAL_CHARACTERS_MESSAGE],
    ["a|b", SPECIAL_CHARACTERS_MESSAGE],
    ["项目 2", null],
    [" padded ", null],
  ])("%j -> %j", (name, expected) => {
    expect(validateProjectName(name)).toBe(expected);
  });

  it("the message quotes the characters as the user sees them", () => {
    expect(SPECIAL_CHARACTERS_MESSAGE).toBe(`The name cannot contain special characters '\\ / : * ? " <> |'`);
  });

  it("access denied becomes the rename text; other failures pass on", () => {
    expect(folderRenameError("Access is denied. (os error 5)")).toBe("重命名失败，权限不足或文件夹重名");
    expect(folderRenameError("File exists (os error 17)")).toBe("重命名失败，权限不足或文件夹重名");
    expect(folderRenameError("Permission denied (os error 13)")).toBe("重命名失败，权限不足或文件夹重名");
    expect(folderRenameError("No such file or directory (os error 2)")).toBe("No such file or directory (os error 2)");
    expect(folderRenameError("Disk quota exceeded (os error 122)")).toBe("Disk quota exceeded (os error 122)");
  });
});
