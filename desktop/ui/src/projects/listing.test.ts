import { describe, expect, it } from "vitest";
import { filterProjects, type ListView } from "./listing";
import type { Project, ProjectTag } from "./types";

const tags: ProjectTag[] = [
  { id: "t1", name: "Work", color: "#E0E9FF" },
  { id: "t2", name: "Home", color: "#FEE7CD" },
];

function p(name: string, extra: Partial<Project> = {}): Project {
  return {
    id: name,
    name,
    location: `/p/${name}`,
    location_existing: true,
    description: "",
    ...extra,
  };
}

const view = (v: Partial<ListView>): ListView => ({
  sortKey: "name",
  sortReverse: false,
  searchText: "",
  selectedTagId: null,
  tags,
  ...v,
});
const names = (list: Project[]) => list.map((x) => x.name);

describe("sorting", () => {
  const projects = [p("item 10"), p("Item 2"), p("alpha"), p("Beta")];

  it("by name in locale order, digit runs numerically, case ignored", () => {
    expect(names(filterProjects(projects, view({})))).toEqual(["alpha", "Beta", "Item 2", "item 10"]);
    expect(names(filterProjects(projects, view({ sortReverse: true })))).toEqual([
      "item 10",
      "Item 2",
      "Beta",
      "alpha",
    ]);
  });

  it("by last change, newest first, a project without it counting as the oldest", () => {
    const list = [p("a", { last_modified: 100 }), p("b"), p("c", { last_modified: 300 })];
    expect(names(filterProjects(list, view({ sortKey: "last_modified" })))).toEqual(["c", "a", "b"]);
    expect(names(filterProjects(list, view({ sortKey: "last_modified", sortReverse: true })))).toEqual([
      "b",
      "a",
      "c",
    ]);
  });

  it("by the position of the first tag, untagged projects last, stable within a tag", () => {
    const list = [
      p("none"),
      p("home1", { tag_ids: ["t2"] }),
      p("work", { tag_ids: ["t1", "t2"] }),
      p("empty", { tag_ids: [] }),
      p("home2", { tag_ids: ["t2"] }),
    ];
    expect(names(filterProjects(list, view({ sortKey: "tags" })))).toEqual([
      "work",
      "home1",
      "home2",
      "none",
      "empty",
    ]);
  });
});

describe("filtering", () => {
  const list = [
    p("a", { tag_ids: ["t1"] }),
    p("b", { tag_ids: [] }),
    p("c"),
    p("d", { tag_ids: ["t2", "t1"] }),
  ];
  it.each([
    [null, ["a", "b", "c", "d"]],
    ["t1", ["a", "d"]],
    ["t2", ["d"]],
    ["-1", ["b", "c"]],
  ])("selected tag %s keeps %j", (selectedTagId, expected) => {
    expect(names(filterProjects(list, view({ selectedTagId })))).toEqual(expected);
  });

  it("search applies after the tag filter and ignores surrounding blanks", () => {
    const l = [p("Alpha", { tag_ids: ["t1"] }), p("alps"), p("beta")];
    expect(names(filterProjects(l, view({ searchText: "  AL " })))).toEqual(["Alpha", "alps"]);
    expect(names(filterProjects(l, view({ searchText: "al", selectedTagId: "-1" })))).toEqual(["alps"]);
  });
});
