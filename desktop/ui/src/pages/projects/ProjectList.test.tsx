import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { routes } from "../../router";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { useProjectList } from "../../store/projectList";
import { useDialogs } from "../../store/dialogs";
import { useSettingsDialog } from "../settings/store";
import type { Project, ProjectTag } from "../../projects/types";

const tags: ProjectTag[] = [
  { id: "t1", name: "Work", color: "#E0E9FF" },
  { id: "t2", name: "", color: "#FEE7CD" },
];

function project(name: string, extra: Partial<Project> = {}): Project {
  return {
    id: `id-${name}`,
    name,
    location: `/home/u/${name}`,
    location_existing: true,
    description: "",
    last_modified: null,
    tag_ids: null,
    ...extra,
  };
}

function backend(projects: Project[], extra = {}) {
  return installFakeBackend({
    get_projects: () => projects,
    get_project_tags: () => tags,
    get_project_covers_folder: () => "/data/projects_covers",
    cleanup_log_files: () => null,
    "plugin:asset|url": (a) => `/asset${a.path}`,
    initialize_repository: () => "new-id",
    update_project_ignore: () => null,
    update_project_tag_ids: (a) => a.id,
    rename_project: (a) => a.id,
    ...extra,
  });
}

function renderApp(path = "/") {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}

beforeEach(async () => {
  await setupTestI18n("en-US");
  useProjectList.setState({ projects: [], tags: [], searchText: "", selectedTagId: null, sortKey: "last_modified", sortReverse: false, tagFilterShown: false });
  useDialogs.setState({ create: null, rename: null, remove: null });
  useSettingsDialog.setState({ open: false, ignoreProject: null });
});

const rowNames = () =>
  Array.from(document.querySelectorAll(".project-row .row-name")).map((e) => e.textContent);

describe("project list page", () => {
  it("asks for a project's cover picture only when its file is there", async () => {
    const b = backend([project("Alpha"), project("Beta")], {
      "plugin:fs|exists": (a: Record<string, unknown>) => a.path === "/data/projects_covers/id-Beta.png",
    });
    renderApp();
    await waitFor(() => expect(document.querySelectorAll("img.cover-picture")).toHaveLength(1));
    expect(b.calls.filter((c) => c.cmd === "plugin:asset|url").map((c) => c.args.path)).toEqual([
      "/data/projects_covers/id-Beta.png",
    ]);
  });

  it.each(["Rename Project", "Ignore Files"])("the row's context menu item %s opens its dialog", async (item) => {
    backend([project("Alpha")]);
    renderApp();
    await waitFor(() => expect(rowNames()).toEqual(["Alpha"]));
    fireEvent.contextMenu(document.querySelector(".project-row")!);
    fireEvent.click(await screen.findByRole("menuitem", { name: item }));
    expect((await screen.findByRole("dialog")).textContent).toContain(item);
  });

  it("loads the list on showing and sends the fixed commands", async () => {
    const b = backend([project("Alpha", { last_modified: 100 }), project("Beta", { last_modified: 200 })]);
    renderApp();
    await waitFor(() => expect(rowNames()).toEqual(["Beta", "Alpha"]));
    const cmds = b.commands().map((c) => c.cmd);
    expect(cmds).toEqual(expect.arrayContaining(["cleanup_log_files", "get_projects", "get_project_covers_folder", "get_project_tags"]));
    expect(b.calls.find((c) => c.cmd === "cleanup_log_files")!.args).toEqual({ days: 2 });
  });

  it("searches names through pinyin and highlights direct matches", async () => {
    backend([project("项目"), project("Xmas"), project("Other")]);
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(3));
    const input = document.getElementById("search-projects-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "angm" } });
    await waitFor(() => expect(rowNames()).toEqual(["项目"]));
    fireEvent.change(input, { target: { value: "XMAS" } });
    await waitFor(() => expect(rowNames()).toEqual(["Xmas"]));
    expect(document.querySelector("mark.search-highlight")!.textContent).toBe("Xmas");
    fireEvent.change(input, { target: { value: "nothing" } });
    await screen.findByText("Nothing found. Try another keyword?");
  });

  it("column clicks toggle the sort and are stored", async () => {
    backend([project("b 10"), project("B 2"), project("a")]);
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(3));
    fireEvent.click(document.querySelector('[data-sort="name"]')!);
    expect(rowNames()).toEqual(["a", "B 2", "b 10"]);
    expect(localStorage.getItem("projectListSortKey")).toBe("name");
    fireEvent.click(document.querySelector('[data-sort="name"]')!);
    expect(rowNames()).toEqual(["b 10", "B 2", "a"]);
    expect(localStorage.getItem("projectListSortReverse")).toBe("true");
  });

  it("shows the empty state without projects", async () => {
    backend([]);
    renderApp();
    await screen.findByText("No projects");
  });

  it("an unreadable registry is said, not shown as an empty list alone", async () => {
    backend([], {
      get_projects: () => {
        throw "missing field `location` at line 1 column 2";
      },
    });
    renderApp();
    await screen.findByText("missing field `location` at line 1 column 2");
  });

  it("a missing folder shows the relink line", async () => {
    backend([project("Gone", { location_existing: false })]);
    renderApp();
    await screen.findByText("The project path has been moved or renamed,");
    fireEvent.click(screen.getByText("Relink"));
    await screen.findByText("Relink Project");
  });
});

describe("create dialog", () => {
  it("refuses a folder inside a linked project, with the linked path", async () => {
    backend([project("proj")]);
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    sessionStorage.setItem("create_project_location", "/home/u/proj/sub");
    fireEvent.click(document.getElementById("create-project-button")!);
    const msg = await screen.findByTestId("availability-message");
    expect(msg.textContent).toBe(
      'The parent folder of this path is already linked with a project. The linked paths are "/home/u/proj" ',
    );
    expect(screen.getByTestId("create-confirm")).toHaveProperty("disabled", true);
    expect(sessionStorage.getItem("create_project_location")).toBeNull();
  });

  it("creates with the ignore lists and the selected tag, then opens the project", async () => {
    const b = backend([project("proj", { tag_ids: ["t1"] })]);
    b.settings().set("ignored_file_types", [".tmp", ".bak"]);
    b.settings().set("project_ignored_file_types", { "new-id": [".bak", ".psd"] });
    b.settings().set("ignored_folders", ["node_modules"]);
    localStorage.setItem("projectListSelectedTagId", "t1");
    useProjectList.setState({ selectedTagId: "t1" });
    const router = renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    sessionStorage.setItem("create_project_location", "/home/u/new");
    fireEvent.click(document.getElementById("create-project-button")!);
    const name = await screen.findByTestId("project-name");
    expect((name as HTMLInputElement).value).toBe("new");
    fireEvent.click(screen.getByTestId("create-confirm"));
    await waitFor(() => expect(router.state.location.pathname).toBe("/project/new-id"));
    const sent = b.commands().filter((c) =>
      ["initialize_repository", "update_project_ignore", "update_project_tag_ids"].includes(c.cmd),
    );
    expect(sent).toEqual([
      { cmd: "initialize_repository", args: { directory: "/home/u/new", name: "new" } },
      {
        cmd: "update_project_ignore",
        args: { directory: "/home/u/new", fileTypes: [".tmp", ".bak", ".psd"], folders: ["node_modules"] },
      },
      { cmd: "update_project_tag_ids", args: { id: "new-id", tagIds: ["t1"] } },
    ]);
    expect(b.emitted.map((e) => e.event)).toContain("refresh_projects");
  });

  it("shows a text failure and reloads the list, rolling nothing back", async () => {
    let listed = [project("proj")];
    const b = backend([], {
      get_projects: () => listed,
      initialize_repository: (a: Record<string, unknown>) => {
        listed = [...listed, project("new", { location: a.directory as string })];
        return "new-id";
      },
      update_project_ignore: () => {
        throw "update_project_ignore failed";
      },
    });
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    sessionStorage.setItem("create_project_location", "/home/u/new");
    fireEvent.click(document.getElementById("create-project-button")!);
    await screen.findByTestId("project-name");
    fireEvent.click(screen.getByTestId("create-confirm"));
    await screen.findByText("update_project_ignore failed");
    const msg = await screen.findByTestId("availability-message");
    expect(msg.textContent).toBe("This path is already linked with a project");
    expect(b.commands("delete_project")).toEqual([]);
  });

  it("opens from the create_project setup argument with its folder", async () => {
    backend([]);
    sessionStorage.setItem("setup_args", "create_project /home/u/My Folder");
    renderApp();
    await waitFor(() => expect(screen.getByTestId("project-path")).toHaveProperty("value", "/home/u/My Folder"));
    expect(sessionStorage.getItem("setup_args")).toBeNull();
  });
});

describe("rename dialog", () => {
  it.each([
    ["a/b", `The name cannot contain special characters '\\ / : * ? " <> |'`],
    ["   ", "Please enter the project name"],
  ])("refuses %j", async (typed, message) => {
    const b = backend([project("proj")]);
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    act(() => useDialogs.getState().openRename(useProjectList.getState().projects[0]));
    fireEvent.change(await screen.findByTestId("rename-name"), { target: { value: typed } });
    fireEvent.click(screen.getByTestId("rename-confirm"));
    await screen.findByText(message);
    expect(b.commands("rename_project")).toEqual([]);
  });

  it("renames the record with the trimmed name", async () => {
    const b = backend([project("proj")]);
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    act(() => useDialogs.getState().openRename(useProjectList.getState().projects[0]));
    fireEvent.change(await screen.findByTestId("rename-name"), { target: { value: " New name " } });
    fireEvent.click(screen.getByTestId("rename-confirm"));
    await waitFor(() =>
      expect(b.commands("rename_project")).toEqual([
        { cmd: "rename_project", args: { id: "id-proj", name: "New name" } },
      ]),
    );
  });
});

describe("routes", () => {
  it.each([
    ["/mini/simplified-project", "mini-no-folder"],
    ["/entry", "entry-bar"],
    ["/compare-commit?project_id=a&source=b&target=c", "compare-page"],
  ])("%s shows its page", async (path, testId) => {
    backend([]);
    renderApp(path);
    await screen.findByTestId(testId);
  });

  it("an unknown path shows the error page", async () => {
    backend([]);
    const orig = console.error;
    console.error = () => undefined;
    renderApp("/no/such/page");
    await screen.findByText("Oops!");
    screen.getByText("Sorry, an unexpected error has occurred.");
    screen.getByText("Not Found");
    console.error = orig;
  });
});

describe("commands sent by the dialogs", () => {
  const sent = (b: ReturnType<typeof backend>, names: string[]) =>
    b.commands().filter((c) => names.includes(c.cmd));

  it("relink removes the old record keeping commits, then links the new folder with the old id", async () => {
    const b = backend([project("Gone", { location_existing: false })], {
      delete_project: () => null,
      initialize_repository: (a: Record<string, unknown>) => a.id,
    });
    const router = renderApp();
    await screen.findByText("Relink");
    sessionStorage.setItem("create_project_location", "/home/u/moved/Gone");
    fireEvent.click(screen.getByText("Relink"));
    await screen.findByTestId("project-name");
    expect((screen.getByTestId("project-name") as HTMLInputElement).value).toBe("Gone");
    fireEvent.click(screen.getByTestId("create-confirm"));
    await waitFor(() => expect(router.state.location.pathname).toBe("/project/id-Gone"));
    expect(sent(b, ["delete_project", "initialize_repository"])).toEqual([
      { cmd: "delete_project", args: { id: "id-Gone", keepCommit: true } },
      { cmd: "initialize_repository", args: { directory: "/home/u/moved/Gone", name: "Gone", id: "id-Gone" } },
    ]);
    await screen.findByText("Project re-linked successfully");
  });

  it.each([
    ["remove-keep", true],
    ["remove-clear", false],
  ])("removal with %s sends keepCommit %s", async (choice, keepCommit) => {
    const b = backend([project("proj")], { delete_project: () => null });
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    act(() =>
      useDialogs.getState().openRemove(useProjectList.getState().projects[0], {
        title: "Confirm Removal?",
        description: "",
        confirm: "Confirm",
        success: "Remove project successful",
      }),
    );
    fireEvent.click(await screen.findByTestId(choice));
    fireEvent.click(screen.getByTestId("remove-confirm"));
    await screen.findByText("Remove project successful");
    expect(sent(b, ["delete_project"])).toEqual([{ cmd: "delete_project", args: { id: "id-proj", keepCommit } }]);
    expect(b.emitted.map((e) => e.event)).toContain("refresh_projects");
  });

  it("renaming with the folder reads the project, moves the folder and passes the new path", async () => {
    const b = backend([project("proj")], {
      get_project: () => project("proj"),
      "plugin:fs|rename": () => null,
    });
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    act(() => useDialogs.getState().openRename(useProjectList.getState().projects[0]));
    fireEvent.change(await screen.findByTestId("rename-name"), { target: { value: "Renamed" } });
    fireEvent.click(screen.getByTestId("rename-sync-folder"));
    expect((screen.getByTestId("project-path") as HTMLInputElement).value).toBe("/home/u/Renamed");
    fireEvent.click(screen.getByTestId("rename-confirm"));
    await screen.findByText("Project renamed succeessfully");
    expect(b.calls.filter((c) => ["get_project", "plugin:fs|rename", "rename_project"].includes(c.cmd))).toEqual([
      { cmd: "get_project", args: { id: "id-proj" } },
      { cmd: "plugin:fs|rename", args: { from: "/home/u/proj", to: "/home/u/Renamed" } },
      { cmd: "rename_project", args: { id: "id-proj", name: "Renamed", path: "/home/u/Renamed" } },
    ]);
    expect(localStorage.getItem("synchronizingChangesOnRenameProject")).toBe("true");
  });

  it("a refused folder rename shows the clearer text and renames nothing", async () => {
    const b = backend([project("proj")], {
      get_project: () => project("proj"),
      "plugin:fs|rename": () => {
        throw "Access is denied. (os error 5)";
      },
    });
    localStorage.setItem("synchronizingChangesOnRenameProject", "true");
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    act(() => useDialogs.getState().openRename(useProjectList.getState().projects[0]));
    fireEvent.change(await screen.findByTestId("rename-name"), { target: { value: "Renamed" } });
    fireEvent.click(screen.getByTestId("rename-confirm"));
    await screen.findByText("重命名失败，权限不足或文件夹重名");
    expect(sent(b, ["rename_project"])).toEqual([]);
  });

  it("the tag menu assigns one tag, renames a tag and clears the tags", async () => {
    const b = backend([project("proj")], { rename_project_tag: () => null });
    renderApp();
    await waitFor(() => expect(rowNames()).toHaveLength(1));
    const openMenu = async () => {
      fireEvent.click(document.querySelector(".tag-trigger")!);
      return waitFor(() => {
        const lines = document.querySelectorAll(".tag-menu .tag-line");
        expect(lines.length).toBe(3);
        return lines;
      });
    };
    let lines = await openMenu();
    fireEvent.click(lines[0]);
    await waitFor(() => expect(document.querySelector(".row-tags .tag-chip")?.textContent).toBe("Work"));
    lines = await openMenu();
    fireEvent.click(lines[1].querySelector(".tag-edit")!);
    const input = document.querySelector(".tag-name-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "Home" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(b.commands("rename_project_tag")).toHaveLength(1));
    fireEvent.click(document.querySelectorAll(".tag-menu .tag-line")[2]);
    await waitFor(() => expect(b.commands("update_project_tag_ids")).toHaveLength(2));
    expect(sent(b, ["update_project_tag_ids", "rename_project_tag"])).toEqual([
      { cmd: "update_project_tag_ids", args: { id: "id-proj", tagIds: ["t1"] } },
      { cmd: "rename_project_tag", args: { id: "t2", name: "Home" } },
      { cmd: "update_project_tag_ids", args: { id: "id-proj", tagIds: [] } },
    ]);
  });

  it("a start with global_search focuses the search box", async () => {
    backend([project("proj")]);
    sessionStorage.setItem("setup_args", "global_search");
    renderApp();
    await waitFor(() => expect(document.activeElement?.id).toBe("search-projects-input"));
    expect(sessionStorage.getItem("setup_args")).toBeNull();
  });
});
