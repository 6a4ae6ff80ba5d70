import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "../../test/fakeBackend";
import { collapseAfterBlur } from "./autoCollapse";

afterEach(() => {
  vi.useRealTimers();
});

function backend(opts: { positions: unknown[]; mainWindow: boolean }) {
  let i = 0;
  return installFakeBackend({
    "plugin:window|inner_position": () => opts.positions[Math.min(i++, opts.positions.length - 1)],
    "plugin:window|is_visible": () => (opts.mainWindow ? true : Promise.reject("window not found: main")),
    switch_to_mini_mode: () => null,
  }, "mini");
}

describe("auto-collapse after the panel lost the focus", () => {
  it.each([
    ["a still window without a main window collapses", [{ x: 1, y: 2 }], false, true],
    ["a window being dragged stays", [{ x: 1, y: 2 }, { x: 40, y: 2 }], false, false],
    ["a main window keeps the panel open", [{ x: 1, y: 2 }], true, false],
  ])("%s", async (_n, positions, mainWindow, collapses) => {
    vi.useFakeTimers();
    const b = backend({ positions, mainWindow });
    const done = collapseAfterBlur();
    await vi.advanceTimersByTimeAsync(199);
    expect(b.commands("switch_to_mini_mode")).toEqual([]);
    await vi.advanceTimersByTimeAsync(600);
    expect(await done).toBe(collapses);
    expect(b.commands("switch_to_mini_mode").map((c) => c.args)).toEqual(collapses ? [{ expanded: false }] : []);
  });
});
