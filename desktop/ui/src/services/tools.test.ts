import { beforeAll, describe, expect, it } from "vitest";
import { installFakeBackend } from "../test/fakeBackend";
import { setupTestI18n } from "../test/i18n";
import { activeFolder, runTool } from "./tools";

beforeAll(() => setupTestI18n("en-US"));

describe("running a command-line tool", () => {
  it("checks with which first, then runs the tool", async () => {
    const b = installFakeBackend({ excute_command_line: () => null });
    await runTool("bcomp", ["/a", "/b"]);
    expect(b.commands()).toEqual([
      { cmd: "excute_command_line", args: { command: "which", args: ["bcomp"] } },
      { cmd: "excute_command_line", args: { command: "bcomp", args: ["/a", "/b"] } },
    ]);
  });

  it("fails with the not-found text when which fails, running nothing", async () => {
    const b = installFakeBackend({
      excute_command_line: (a) => {
        if (a.command === "which") throw "";
        return null;
      },
    });
    await expect(runTool("bcomp", ["/a"])).rejects.toBe("Command not found:bcomp");
    expect(b.commands()).toHaveLength(1);
  });

  it("runs which itself without probing", async () => {
    const b = installFakeBackend({ excute_command_line: () => null });
    await runTool("which", ["git"]);
    expect(b.commands()).toEqual([{ cmd: "excute_command_line", args: { command: "which", args: ["git"] } }]);
  });
});

describe("front file-manager folder", () => {
  it.each([
    ["/Users/a/Docs/", "/Users/a/Docs"],
    ["/Users/a/Docs", "/Users/a/Docs"],
    ["", ""],
  ])("%j -> %j", async (answer, expected) => {
    installFakeBackend({ get_active_folder: () => answer });
    expect(await activeFolder()).toBe(expected);
  });

  it("is empty when the command fails", async () => {
    installFakeBackend({
      get_active_folder: () => {
        throw "osascript: No such file or directory (os error 2)";
      },
    });
    expect(await activeFolder()).toBe("");
  });
});
