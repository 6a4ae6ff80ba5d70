import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import i18n from "../../i18n";
import { addEntry, mergeLists, saveGlobalList, saveProjectList } from "./ignoreLists";

const t = (k: string) => i18n.t(k);

beforeEach(async () => {
  await setupTestI18n("en-US");
});

describe("adding to an ignore list", () => {
  it.each([
    ["an empty input does nothing", [".tmp"], "", "fileTypes", { kind: "ignore" }],
    ["upper case of a present entry", [".tmp"], ".TMP", "fileTypes", { kind: "error", text: ".TMP already added", destructive: false }],
    ["mixed case whose lower case is present", [".tmp"], ".Tmp", "fileTypes", { kind: "error", text: ".Tmp already added", destructive: false }],
    ["mixed case beside another mixed case", [".Tmp"], ".tMp", "fileTypes", { kind: "add", list: [".Tmp", ".tMp"] }],
    ["an extension without a dot", [], "tmp", "fileTypes", { kind: "error", text: "Invalid input extension, please type an extension, starting with a dot, e.g. '.tmp'", destructive: true }],
    ["a folder name", [], "node_modules", "folders", { kind: "add", list: ["node_modules"] }],
    ["over 20 characters", [], "x".repeat(21), "folders", { kind: "error", text: "Max length is 20 characters", destructive: true }],
  ] as const)("%s", (_name, list, text, kind, want) => {
    expect(addEntry([...list], text, kind, t)).toEqual(want);
  });

  it("merges global and project entries once, the first occurrence first", () => {
    expect(mergeLists([".bak", ".psd"], [".bak", ".tmp", ".tmp"])).toEqual([".bak", ".psd", ".tmp"]);
  });
});

describe("saving an ignore list", () => {
  const projects = [
    { id: "p1", name: "A", location: "/w/a", location_existing: true, description: "" },
    { id: "p2", name: "B", location: "/w/b", location_existing: true, description: "" },
  ];

  it("a global change pushes every project with its own entries", async () => {
    const b = installFakeBackend({ get_projects: () => projects, update_project_ignore: () => null });
    b.settings().set("ignored_file_types", [".bak"]);
    b.settings().set("project_ignored_folders", { p2: ["build"] });
    b.settings().set("project_ignored_file_types", { p1: [".bak", ".tmp"] });
    await saveGlobalList("folders", ["node_modules"]);
    expect(b.settings().get("ignored_folders")).toEqual(["node_modules"]);
    expect(b.commands("update_project_ignore").map((c) => c.args)).toEqual([
      { directory: "/w/a", fileTypes: [".bak", ".tmp"], folders: ["node_modules"] },
      { directory: "/w/b", fileTypes: [".bak"], folders: ["node_modules", "build"] },
    ]);
  });

  it("a project change keeps the other projects' entries and survives a failed push", async () => {
    const b = installFakeBackend({ update_project_ignore: () => Promise.reject("not a repository") });
    b.settings().set("project_ignored_file_types", { p2: [".psd"] });
    await saveProjectList("fileTypes", projects[0], { p2: [".psd"] }, [".tmp"]);
    expect(b.settings().get("project_ignored_file_types")).toEqual({ p2: [".psd"], p1: [".tmp"] });
    expect(b.commands("update_project_ignore").map((c) => c.args)).toEqual([
      { directory: "/w/a", fileTypes: [".tmp"], folders: [] },
    ]);
  });
});
