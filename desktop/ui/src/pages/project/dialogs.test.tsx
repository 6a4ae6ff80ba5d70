import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import * as Tooltip from "@radix-ui/react-tooltip";
import { toast } from "sonner";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { Toasters } from "../../components/toast";
import { ExportDialog } from "./ExportDialog";
import { CommitCoverDialog } from "./CoverDialog";
import { DeleteCommitDialog } from "./DeleteCommitDialog";
import type { CommitRecord } from "./types";

const project = { id: "p1", name: "Site", location: "/home/u/site", location_existing: true, description: "" };
const commit: CommitRecord = {
  hash: "abc",
  parents: [],
  tree: "t",
  author: "Velmorant",
  time: new Date(2024, 2, 5, 9, 0).toISOString(),
  message: "m",
  mark: null,
};

beforeEach(() => setupTestI18n("en-US"));

describe("dialog focus", () => {
  it("an opening dialog takes the focus itself, not its close cross", async () => {
    installFakeBackend({});
    render(<DeleteCommitDialog commit={commit} onClose={() => undefined} />);
    const dialog = await screen.findByRole("dialog");
    await waitFor(() => expect(document.activeElement).toBe(dialog));
    expect(screen.getByRole("button", { name: "close" })).not.toBe(document.activeElement);
  });
});

describe("export dialog", () => {
  it("exports under the proposed name, shows progress, then offers the folder", async () => {
    let finish: (v: null) => void = () => undefined;
    const b = installFakeBackend({
      export_commit: () => new Promise((r) => (finish = r)),
      open: () => null,
    });
    const onClose = vi.fn();
    render(<ExportDialog project={project} commit={commit} onClose={onClose} />, { wrapper: Tooltip.Provider });
    expect((screen.getByTestId("export-name") as HTMLInputElement).value).toBe("Site 2024.03.05");
    fireEvent.click(screen.getByTestId("export-confirm"));
    await screen.findByText("Exporting");
    expect(b.calls.find((c) => c.cmd === "export_commit")!.args).toEqual({
      directory: "/home/u/site",
      commitHash: "abc",
      exportName: "Site 2024.03.05",
      exportDir: "/home/u/site",
    });
    await act(async () => b.deliver("on_export_commit_progress_update", { progress: 42.5, file_path: "/home/u/site/docs/a.txt" }));
    screen.getByText("42.50%");
    screen.getByText("/a.txt");
    // Escape does not close it while exporting.
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish(null));
    await screen.findByText("Commit successfully exported to the target location");
    fireEvent.click(screen.getByTestId("export-open-folder"));
    expect(b.calls.find((c) => c.cmd === "open")!.args).toEqual({ path: "/home/u/site" });
    expect(onClose).toHaveBeenCalled();
  });

  it("Cancel asks the running export to stop and closes", async () => {
    const b = installFakeBackend({ export_commit: () => new Promise(() => undefined), cancel_export: () => null });
    const onClose = vi.fn();
    render(<ExportDialog project={project} commit={commit} onClose={onClose} />, { wrapper: Tooltip.Provider });
    fireEvent.click(screen.getByTestId("export-confirm"));
    fireEvent.click(await screen.findByTestId("export-cancel"));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(b.calls.some((c) => c.cmd === "cancel_export")).toBe(true);
  });
});

describe("commit cover dialog", () => {
  function setup() {
    const b = installFakeBackend({
      "plugin:path|app_cache_dir": () => "/cache",
      "plugin:fs|mkdir": () => null,
      "plugin:fs|write_file": () => null,
      "plugin:asset|url": (a) => `/asset${a.path}`,
      "plugin:fs|read_file": () => "AQID",
      set_commit_cover: () => null,
    });
    const onClose = vi.fn();
    const onSaved = vi.fn();
    render(
      <>
        <CommitCoverDialog directory="/home/u/site" commit={commit} onClose={onClose} onSaved={onSaved} />
        <Toasters />
      </>,
    );
    return { b, onClose, onSaved };
  }
  const png = (name = "a.png") => new File([new Uint8Array([1, 2, 3])], name, { type: "image/png" });

  it.each([
    ["two pictures", [png("a.png"), png("b.png")]],
    ["a file that is no picture", [new File(["x"], "a.txt", { type: "text/plain" })]],
  ])("refuses %s", async (_n, files) => {
    const { b, onClose } = setup();
    fireEvent.change(screen.getByTestId("cover-file-input"), { target: { files } });
    await screen.findByText("Please select one image");
    expect(b.calls.some((c) => c.cmd === "set_commit_cover")).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("writes one picture to the cache file and stores it as the cover", async () => {
    const { b, onClose, onSaved } = setup();
    fireEvent.change(screen.getByTestId("cover-file-input"), { target: { files: [png()] } });
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(b.calls.find((c) => c.cmd === "plugin:fs|write_file")!.args).toEqual({ path: "/cache/covers/abc.png", data: "AQID" });
    expect(b.calls.find((c) => c.cmd === "set_commit_cover")!.args).toEqual({
      directory: "/home/u/site",
      commitHash: "abc",
      coverCachePath: "/cache/covers/abc.png",
    });
    expect(onSaved.mock.calls[0][1]).toMatch(/^\/asset\/cache\/covers\/abc\.png\?t=\d+$/);
  });

  // The desktop shell hands over files dropped from other programs: their paths
  // and where in the window they were dropped.
  function zoneAt(left: number, top: number) {
    const zone = screen.getByTestId("cover-drop-zone");
    vi.spyOn(zone, "getBoundingClientRect").mockReturnValue({
      left, top, right: left + 480, bottom: top + 224, x: left, y: top, width: 480, height: 224, toJSON: () => ({}),
    } as DOMRect);
  }

  it("stores a picture dropped on the zone, read from the path the shell handed over", async () => {
    const { b, onClose } = setup();
    zoneAt(10, 20);
    await act(async () => b.deliver("file_drop", { paths: ["/home/u/Pictures/sky.JPG"], x: 200, y: 100 }, "main"));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(b.calls.find((c) => c.cmd === "plugin:fs|read_file")!.args).toEqual({ path: "/home/u/Pictures/sky.JPG" });
    expect(b.calls.find((c) => c.cmd === "plugin:fs|write_file")!.args).toEqual({ path: "/cache/covers/abc.png", data: "AQID" });
    expect(b.calls.some((c) => c.cmd === "set_commit_cover")).toBe(true);
  });

  it.each([
    ["two pictures", ["/p/a.png", "/p/b.png"]],
    ["a file that is no picture", ["/p/notes.txt"]],
  ])("refuses %s dropped on the zone, reading nothing", async (_n, paths) => {
    const { b, onClose } = setup();
    const toastError = vi.spyOn(toast, "error");
    toastError.mockClear();
    zoneAt(10, 20);
    await act(async () => b.deliver("file_drop", { paths, x: 200, y: 100 }, "main"));
    await waitFor(() => expect(toastError).toHaveBeenCalledWith("Please select one image", expect.anything()));
    expect(b.calls.some((c) => c.cmd === "plugin:fs|read_file" || c.cmd === "set_commit_cover")).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("leaves a drop beside the zone, and the zone's own drop of addresses only, to no one", async () => {
    const { b, onClose } = setup();
    const toastError = vi.spyOn(toast, "error");
    toastError.mockClear();
    zoneAt(10, 20);
    await act(async () => b.deliver("file_drop", { paths: ["/p/a.png"], x: 600, y: 100 }, "main"));
    const zone = screen.getByTestId("cover-drop-zone");
    const dataTransfer = { types: ["text/uri-list", "text/html"], files: [] };
    fireEvent.dragOver(zone, { dataTransfer });
    expect(zone.className).toContain("dragging");
    fireEvent.drop(zone, { dataTransfer });
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(toastError).not.toHaveBeenCalled();
    expect(b.calls.some((c) => c.cmd === "plugin:fs|read_file" || c.cmd === "set_commit_cover")).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
  });
});
