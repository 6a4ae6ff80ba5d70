import { describe, expect, it } from "vitest";
import { parseSetupArgs, repairTrailingQuote } from "./setupArgs";

describe("setup-arguments parsing", () => {
  it.each([
    ["global_search", false, "global_search", []],
    ["create_project /tmp/x", false, "create_project", ["/tmp/x"]],
    ["create_project /Users/a/My Folder", false, "create_project", ["/Users/a/My Folder"]],
    ["create_project /Users/a/My Folder", true, "create_project", ["/Users/a/My", "Folder"]],
    ["create_project ", false, "create_project", [""]],
    ["", false, "", []],
  ])("%j (split %s)", (text, split, command, payload) => {
    expect(parseSetupArgs(text, split)).toEqual({ command, payload });
  });

  it.each([
    ['C:\\My Folder"', "C:\\My Folder\\"],
    ["/tmp/x", "/tmp/x"],
    ['a"b', 'a"b'],
    ['"', "\\"],
  ])("trailing quote repair of %j", (text, expected) => {
    expect(repairTrailingQuote(text)).toBe(expected);
  });
});
