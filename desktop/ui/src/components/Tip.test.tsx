import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import * as Tooltip from "@radix-ui/react-tooltip";
import { Tip } from "./Tip";

function renderTip() {
  render(
    <Tooltip.Provider>
      <button data-testid="before">before</button>
      <Tip content="Ctrl+Shift+S">
        <button data-testid="trigger">Commit</button>
      </Tip>
    </Tooltip.Provider>,
  );
  return { trigger: screen.getByTestId("trigger"), before: screen.getByTestId("before") };
}

afterEach(() => document.querySelectorAll("[data-test-layer]").forEach((e) => e.remove()));

function addLayer(attrs: Record<string, string>) {
  const el = document.createElement("div");
  el.setAttribute("data-test-layer", "");
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  document.body.append(el);
  return el;
}

describe("tooltip", () => {
  it.each([
    ["focus moved over from another element", true, true],
    ["focus given back with nothing before it", false, false],
  ])("on %s it opens: %s", async (_, fromElement, opens) => {
    const { trigger, before } = renderTip();
    fireEvent.focus(trigger, { relatedTarget: fromElement ? before : null });
    if (opens) await screen.findByRole("tooltip");
    else {
      await new Promise((r) => setTimeout(r, 400));
      expect(screen.queryByRole("tooltip")).toBeNull();
    }
  });

  it.each([
    ["a pop-over", { role: "dialog", "data-state": "open" }],
    ["a menu", { role: "menu", "data-state": "open" }],
    ["a dialog", { class: "modal", "data-state": "open" }],
    ["the assistant's box", { "data-layer": "", "data-state": "open" }],
  ])("closes when %s opens elsewhere and does not open again under it", async (_, attrs) => {
    const { trigger, before } = renderTip();
    fireEvent.focus(trigger, { relatedTarget: before });
    await screen.findByRole("tooltip");
    act(() => void addLayer(attrs));
    await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
    fireEvent.blur(trigger);
    fireEvent.focus(trigger, { relatedTarget: before });
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("closes when a layer that was kept hidden is shown", async () => {
    const layer = addLayer({ "data-layer": "", "data-state": "closed" });
    const { trigger, before } = renderTip();
    fireEvent.focus(trigger, { relatedTarget: before });
    await screen.findByRole("tooltip");
    act(() => layer.setAttribute("data-state", "open"));
    await waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  });
});
