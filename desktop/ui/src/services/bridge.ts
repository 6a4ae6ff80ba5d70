// The one place that knows how the page reaches the back end. Inside the desktop
// program the shell injects `window.__VELMORANT__`; in a plain browser (the loopback
// bridge server) the same calls go over HTTP and a server-sent-events stream.

export interface BridgeEvent {
  event: string;
  windowLabel: string;
  payload: unknown;
}

export type EventHandler = (e: BridgeEvent) => void;

export interface Transport {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Every event delivered to this page, whatever its target; filtering is the caller's. */
  listen(event: string, handler: EventHandler): () => void;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
}

interface NativeShim {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: EventHandler): () => void;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  label: string;
}

declare global {
  interface Window {
    __VELMORANT__?: NativeShim;
  }
}

function nativeTransport(shim: NativeShim): Transport {
  return {
    get label() {
      return shim.label;
    },
    invoke: (cmd, args) => shim.invoke(cmd, args ?? {}),
    listen: (event, handler) => shim.listen(event, handler),
    emit: (event, payload) => shim.emit(event, payload),
    emitTo: (label, event, payload) => shim.emitTo(label, event, payload),
  };
}

const TOKEN_KEY = "velmorant_bridge_token";
const LABEL_KEY = "velmorant_bridge_window";
// The bridge server's first address begins with "/t/TOKEN": the token travels in
// the path of what the page loads and in a header of every call, never in a
// cookie (a cookie for 127.0.0.1 would reach every other server there too).
const TOKEN_PATH = /^\/t\/([^/]+)(?=\/|$)/;

/** Reads the token from the first address's path and the window label from its
 *  query, keeps them for reloads (sessionStorage is the page's own, port
 *  included) and removes both from the address so routes see only their own. */
function bridgeCredentials(): { token: string; label: string } {
  const url = new URL(window.location.href);
  const prefix = TOKEN_PATH.exec(url.pathname);
  const label = url.searchParams.get("window");
  if (prefix) sessionStorage.setItem(TOKEN_KEY, decodeURIComponent(prefix[1]));
  if (label) sessionStorage.setItem(LABEL_KEY, label);
  if (prefix || label) {
    const route = prefix ? url.pathname.slice(prefix[0].length) || "/" : url.pathname;
    url.searchParams.delete("window");
    window.history.replaceState(window.history.state, "", route + url.search + url.hash);
  }
  return {
    token: sessionStorage.getItem(TOKEN_KEY) ?? "",
    label: sessionStorage.getItem(LABEL_KEY) ?? "main",
  };
}

function httpTransport(): Transport {
  const { token, label } = bridgeCredentials();
  const handlers = new Map<string, Set<EventHandler>>();
  let source: EventSource | null = null;

  const ensureStream = () => {
    if (source || typeof EventSource === "undefined") return;
    // An event stream cannot send a header: it carries the token in its path.
    source = new EventSource(`/t/${encodeURIComponent(token)}/events?window=${encodeURIComponent(label)}`);
    source.onmessage = (msg) => {
      let e: BridgeEvent;
      try {
        e = JSON.parse(msg.data) as BridgeEvent;
      } catch {
        return;
      }
      for (const h of handlers.get(e.event) ?? []) h(e);
    };
  };

  const post = async (path: string, body: unknown): Promise<unknown> => {
    const res = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Velmorant-Token": token },
      body: JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw text || `${res.status} ${res.statusText}`;
    return text ? JSON.parse(text) : {};
  };

  return {
    label,
    async invoke(cmd, args) {
      const answer = (await post("/invoke", { cmd, args: args ?? {}, window: label })) as {
        ok?: unknown;
        err?: string;
      };
      if (answer && typeof answer === "object" && "err" in answer) throw answer.err;
      return answer?.ok ?? null;
    },
    listen(event, handler) {
      ensureStream();
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set!.delete(handler);
      };
    },
    async emit(event, payload) {
      await post("/emit", { event, payload: payload ?? null, target: "*" });
    },
    async emitTo(target, event, payload) {
      await post("/emit", { event, payload: payload ?? null, target });
    },
  };
}

let current: Transport | null = null;

export function transport(): Transport {
  if (!current) {
    current = window.__VELMORANT__ ? nativeTransport(window.__VELMORANT__) : httpTransport();
  }
  return current;
}

/** Tests put a fake back end in place of the real one. */
export function setTransport(t: Transport | null): void {
  current = t;
}

export function windowLabel(): string {
  return transport().label;
}
