import { describe, expect, it } from "vitest";
import { folderSeen, NO_DETECTION, overrideSet, projectOfFolder, projectsChanged } from "./detection";
import type { Project } from "../../projects/types";

const project = (id: string, location: string): Project => ({ id, name: id, location, location_existing: true, description: "" });
const PROJ = project("proj", "/a/proj");
const INNER = project("inner", "/a/proj/inner");
const OTHER = project("other", "/b/other");
const LIST = [PROJ, INNER, OTHER];

describe("project detection", () => {
  it.each([
    ["the project folder itself", "/a/proj", "proj"],
    ["a folder inside it", "/a/proj/sub", "proj"],
    ["a folder whose text only begins with it", "/a/project2", "proj"],
    ["the earlier of two nested projects", "/a/proj/inner/x", "proj"],
    ["an unrelated folder", "/c", null],
    ["a relative text that begins with a location", "a/proj", null],
  ])("finds %s", (_n, folder, want) => {
    expect(projectOfFolder(folder, LIST)?.id ?? null).toBe(want);
  });

  it("keeps the last project when the Finder shows no folder any more", () => {
    let d = folderSeen(NO_DETECTION, "/a/proj/sub", LIST);
    d = folderSeen(d, "", LIST);
    expect(d.folder).toBe("");
    expect(d.project?.id).toBe("proj");
  });

  it("an override holds until the folder changes", () => {
    let d = folderSeen(NO_DETECTION, "/a/proj", LIST);
    d = overrideSet(d, "other", LIST);
    expect(d.project?.id).toBe("other");
    d = folderSeen(d, "/a/proj", LIST);
    expect(d.project?.id).toBe("other");
    d = projectsChanged(d, [...LIST]);
    expect(d.project?.id).toBe("other");
    d = folderSeen(d, "/a/proj/sub", LIST);
    expect(d.project?.id).toBe("proj");
    expect(d.override).toBe("");
  });

  it("an override for a project not yet listed takes effect once the list has it", () => {
    let d = overrideSet(folderSeen(NO_DETECTION, "/c", [PROJ]), "other", [PROJ]);
    expect(d.project).toBeNull();
    d = projectsChanged(d, LIST);
    expect(d.project?.id).toBe("other");
  });

  it("a folder linked after detection is found when the list reloads", () => {
    let d = folderSeen(NO_DETECTION, "/d/new", LIST);
    expect(d.project).toBeNull();
    d = projectsChanged(d, [...LIST, project("new", "/d/new")]);
    expect(d.project?.id).toBe("new");
  });
});
