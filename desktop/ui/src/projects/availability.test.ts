import { describe, expect, it } from "vitest";
import { availabilityMessage, checkAvailability } from "./availability";
import { setupTestI18n } from "../test/i18n";
import i18n from "../i18n";

describe("availability check", () => {
  const registered = ["/a/proj"];
  it.each([
    ["/a/proj", "ALREADY_EXIST", []],
    ["/a/proj/", "ALREADY_EXIST", []],
    ["/a/proj/sub", "PARENT_EXIST", ["/a/proj"]],
    ["/a/proj/sub/deeper", "PARENT_EXIST", ["/a/proj"]],
    ["/a", "CHILDREN_EXIST", ["/a/proj"]],
    ["/a/proj2", "OK", []],
    ["/a/projx/sub", "OK", []],
    ["/b", "OK", []],
    ["/", "ROOT", []],
  ])("%s -> %s", (folder, code, paths) => {
    expect(checkAvailability(folder, registered)).toEqual({ code, paths });
  });

  it("drive roots only count on Windows", () => {
    expect(checkAvailability("C:\\", [], true).code).toBe("IS_WINDOWS_ROOT");
  });

  it("lists every registered project inside the folder", () => {
    expect(checkAvailability("/a", ["/a/x", "/b/y", "/a/y/z"])).toEqual({
      code: "CHILDREN_EXIST",
      paths: ["/a/x", "/a/y/z"],
    });
  });
});

describe("availability message", () => {
  it("reads the code's text, then the first path and the count", async () => {
    await setupTestI18n("en-US");
    const t = (k: string) => i18n.t(k);
    expect(availabilityMessage({ code: "OK", paths: [] }, t)).toBe("");
    expect(availabilityMessage({ code: "CHILDREN_EXIST", paths: ["/a/x"] }, t)).toBe(
      'There are projects already linked with this path. The linked paths are "/a/x" ',
    );
    expect(availabilityMessage({ code: "CHILDREN_EXIST", paths: ["/a/x", "/a/y"] }, t)).toBe(
      'There are projects already linked with this path. The linked paths are "/a/x" and2 other paths',
    );
    expect(availabilityMessage({ code: "ROOT", paths: [] }, t)).toBe(
      "Creating a project in the root directory can cause system errors",
    );
  });
});
