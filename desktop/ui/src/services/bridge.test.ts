import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport, transport } from "./bridge";
import { listen } from "./events";
import { installFakeBackend } from "../test/fakeBackend";

afterEach(() => {
  vi.unstubAllGlobals();
  window.history.replaceState(null, "", "/");
});

function stubFetch(answer: unknown, status = 200) {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify(answer), { status }));
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

describe("bridge-server transport", () => {
  it("takes the token from the address path and the label from its query, and never uses a cookie", async () => {
    window.history.replaceState(null, "", "/t/abc/compare-commit?project_id=p&window=mini");
    setTransport(null);
    const fetchMock = stubFetch({ ok: "x" });
    expect(await transport().invoke("get_project", { id: "p", path: undefined })).toBe("x");
    expect(window.location.pathname + window.location.search).toBe("/compare-commit?project_id=p");
    expect(sessionStorage.getItem("velmorant_bridge_token")).toBe("abc");
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/invoke");
    expect((init!.headers as Record<string, string>)["X-Velmorant-Token"]).toBe("abc");
    expect(init!.credentials).not.toBe("include");
    expect(JSON.parse(init!.body as string)).toEqual({ cmd: "get_project", args: { id: "p" }, window: "mini" });
    expect(transport().label).toBe("mini");
    expect(document.cookie).toBe("");
  });

  it("opens the event stream under the token path (a stream cannot send a header)", () => {
    window.history.replaceState(null, "", "/t/abc?window=main");
    const opened: string[] = [];
    vi.stubGlobal(
      "EventSource",
      class {
        onmessage: ((m: MessageEvent) => void) | null = null;
        constructor(url: string) {
          opened.push(url);
        }
      },
    );
    setTransport(null);
    transport().listen("refresh_projects", () => {});
    expect(opened).toEqual(["/t/abc/events?window=main"]);
    expect(window.location.pathname + window.location.search).toBe("/");
  });

  it("rejects with the error text itself", async () => {
    setTransport(null);
    stubFetch({ err: "Not a file" });
    await expect(transport().invoke("get_project", { id: "x" })).rejects.toBe("Not a file");
  });

  it("rejects a refused request with the server's text", async () => {
    setTransport(null);
    vi.stubGlobal("fetch", vi.fn(async () => new Response("forbidden", { status: 403 })));
    await expect(transport().invoke("get_projects")).rejects.toBe("forbidden");
  });

  it("prefers the shell's own shim when it is there", async () => {
    const shim = { invoke: vi.fn(async () => 42), listen: vi.fn(), emit: vi.fn(), emitTo: vi.fn(), label: "entry" };
    window.__VELMORANT__ = shim;
    setTransport(null);
    try {
      expect(await transport().invoke("get_log_level")).toBe(42);
      expect(shim.invoke).toHaveBeenCalledWith("get_log_level", {});
      expect(transport().label).toBe("entry");
    } finally {
      delete window.__VELMORANT__;
    }
  });
});

describe("event listening", () => {
  it("hears events for this window or all windows; others only with the flag", () => {
    const b = installFakeBackend({}, "main");
    const own: unknown[] = [];
    const all: unknown[] = [];
    const stopOwn = listen("refresh_projects", (p) => own.push(p));
    listen("refresh_projects", (p) => all.push(p), true);
    b.deliver("refresh_projects", 1, "*");
    b.deliver("refresh_projects", 2, "main");
    b.deliver("refresh_projects", 3, "mini");
    expect(own).toEqual([1, 2]);
    expect(all).toEqual([1, 2, 3]);
    stopOwn();
    b.deliver("refresh_projects", 4, "*");
    expect(own).toEqual([1, 2]);
  });
});
