import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import * as Tooltip from "@radix-ui/react-tooltip";
import { installFakeBackend } from "../../test/fakeBackend";
import { setupTestI18n } from "../../test/i18n";
import i18n from "../../i18n";
import { AssistantButton } from "./AssistantButton";
import { assistantAddress, assistantEndpoint, boxRight, resized } from "./assistantAddress";

const ENDPOINT = "https://chat.example.test";

function setup(visible = true, mini = false) {
  const b = installFakeBackend({ "plugin:window|is_visible": () => visible });
  b.settings().set("endpoint", { China: ENDPOINT, Global: "https://other.example.test" });
  render(
    <Tooltip.Provider>
      <AssistantButton mini={mini} />
    </Tooltip.Provider>,
  );
  return b;
}

const box = () => screen.queryByTestId("assistant-box");
const frame = () => document.querySelector("iframe") as HTMLIFrameElement;

beforeEach(async () => {
  await setupTestI18n("en-US");
});

describe("pop-over place", () => {
  it.each([
    // window width, button's right edge, box width, offset -> distance from the right
    ["mini: 11 px right of the button", 300, 280, 278, 11, 9],
    ["mini: the window's edge stops it", 300, 295, 278, 11, 0],
    ["mini: never cut off at the left", 300, 100, 278, 11, 22],
    ["main: flush with the button", 1195, 1180, 400, 0, 15],
  ])("%s", (_, w, right, width, offset, want) => {
    const r = boxRight(w, right, width, offset);
    expect(r).toBe(want);
    expect(w - r - width).toBeGreaterThanOrEqual(0);
  });

  it("the mini window's box stands 11 px right of its button", async () => {
    setup(true, true);
    const width = window.innerWidth;
    const button = document.getElementById("ai-chat-button")!;
    button.getBoundingClientRect = () => ({ right: width - 30, top: 600, left: width - 52, bottom: 622 }) as DOMRect;
    fireEvent.click(button);
    expect(box()!.style.right).toBe("19px");
    expect(box()!.style.width).toBe("278px");
  });
});

describe("assistant address", () => {
  it("uses the China endpoint in every edition and the page language", () => {
    expect(assistantAddress(assistantEndpoint({ China: ENDPOINT, Global: "x" }), "zh-CN")).toBe(`${ENDPOINT}/chat?lang=zh`);
    expect(assistantAddress(ENDPOINT, "en-US")).toBe(`${ENDPOINT}/chat?lang=en`);
    expect(assistantEndpoint(null)).toMatch(/^https:\/\//);
  });

  it.each([
    ["narrower than 400 px", 100, 0, { width: 400, height: 552 }],
    ["lower than 300 px", 0, 400, { width: 400, height: 300 }],
    ["larger than the window allows", -1000, -1000, { width: 900, height: 700 }],
    ["widened within the window", -50, 0, { width: 450, height: 552 }],
  ])("a box dragged %s stays within bounds", (_n, dx, dy, want) => {
    expect(resized({ width: 400, height: 552 }, dx, dy, 900, 700)).toEqual(want);
  });
});

describe("assistant pop-over", () => {
  it("follows the language and keeps its frame while hidden", async () => {
    setup();
    fireEvent.click(document.getElementById("ai-chat-button")!);
    await waitFor(() => expect(frame().src).toBe(`${ENDPOINT}/chat?lang=en`));
    expect(box()!.dataset.state).toBe("open");
    await act(() => i18n.changeLanguage("zh-CN"));
    expect(frame().src).toBe(`${ENDPOINT}/chat?lang=zh`);
    const first = frame();
    fireEvent.click(screen.getByTestId("assistant-close"));
    expect(box()!.dataset.state).toBe("closed");
    fireEvent.click(document.getElementById("ai-chat-button")!);
    expect(frame()).toBe(first);
  });

  it("toggles on the shortcut event only while the window is visible", async () => {
    const b = setup();
    act(() => b.deliver("open_ai_chat", null));
    await waitFor(() => expect(box()?.dataset.state).toBe("open"));
    act(() => b.deliver("open_ai_chat", null));
    await waitFor(() => expect(box()?.dataset.state).toBe("closed"));
  });

  it("ignores the shortcut event in a hidden window", async () => {
    const b = setup(false);
    act(() => b.deliver("open_ai_chat", null));
    await new Promise((r) => setTimeout(r, 20));
    expect(box()).toBeNull();
  });

  it("closes on the frame's Escape only from the endpoint's origin", async () => {
    setup();
    fireEvent.click(document.getElementById("ai-chat-button")!);
    await waitFor(() => expect(frame().src).toBe(`${ENDPOINT}/chat?lang=en`));
    // The listener for the loaded endpoint is set up by an effect of that
    // render, which may run a moment after the frame shows the address: the
    // foreign Escape is sent before and after that moment, the endpoint's own
    // one until it is heard.
    const escape = (origin: string) =>
      act(() => {
        window.dispatchEvent(new MessageEvent("message", { data: "Escape", origin }));
      });
    escape("https://evil.example.test");
    await act(() => new Promise((done) => setTimeout(done, 50)));
    escape("https://evil.example.test");
    expect(box()!.dataset.state).toBe("open");
    await waitFor(() => {
      escape(ENDPOINT);
      expect(box()!.dataset.state).toBe("closed");
    });
  });
});
