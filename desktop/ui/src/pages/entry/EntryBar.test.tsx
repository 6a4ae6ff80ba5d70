import { beforeEach, describe, expect, it } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import { useProjectList } from "../../store/projectList";
import { resetProjectState } from "../project/state";
import { EntryBar } from "./EntryBar";

const PROJECT = { id: "p1", name: "Site", location: "/w/site", location_existing: true, description: "" };

function setup() {
  const b = installFakeBackend({
    get_active_folder: () => "/w/site/",
    get_projects: () => [PROJECT],
    need_commit: () => [true, { "/w/site/a": "Added" }],
    "plugin:watch|watch": () => null,
    "plugin:watch|unwatch": () => null,
    "plugin:shortcut|unregister_all": () => null,
    "plugin:shortcut|register": () => null,
  }, "entry");
  b.settings().set("shortcuts", { create_commit: "Ctrl+Shift+S", create_project: "", open_ai_chat: "", global_search: "" });
  render(<EntryBar />);
  return b;
}

const registrations = (b: ReturnType<typeof setup>) => b.calls.filter((c) => c.cmd === "plugin:shortcut|register").length;

beforeEach(async () => {
  await setupTestI18n("en-US");
  resetProjectState();
  useProjectList.setState({ projects: [] });
});

describe("entry bar", () => {
  it("shows the detected project's changes and runs its shortcuts", async () => {
    const b = setup();
    await waitFor(() => expect(screen.getByTestId("entry-bar").className).toContain("linked"));
    await screen.findByTestId("entry-changes");
    await waitFor(() => expect(registrations(b)).toBeGreaterThan(0));
    act(() => b.deliver("global_shortcut", { accelerator: "Ctrl+Shift+S" }, "entry"));
    await waitFor(() => expect(b.emitted.some((e) => e.event === "create_commit")).toBe(true));
    act(() => b.deliver("global_shortcut", { accelerator: "Ctrl+Shift+X" }, "entry"));
    expect(b.emitted.filter((e) => e.event === "create_commit").length).toBe(1);
  });

  it("registers the shortcuts again when the settings page asks", async () => {
    const b = setup();
    await waitFor(() => expect(registrations(b)).toBeGreaterThan(0));
    const before = registrations(b);
    act(() => b.deliver("reregister_shortcuts", null));
    await waitFor(() => expect(registrations(b)).toBe(before + 1));
  });
});
