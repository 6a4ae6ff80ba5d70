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

/** Reads the token and window label from the first URL, keeps them for reloads and
 *  removes them from the address so routes see only their own query keys. */
function bridgeCredentials(): { token: string; label: string } {
  const url = new URL(window.location.href);
  const token = url.searchParams.get("token");
  const label = url.searchParams.get("window");
  if (token) sessionStorage.setItem(TOKEN_KEY, token);
  if (label) sessionStorage.setItem(LABEL_KEY, label);
  if (token || label) {
    url.searchParams.delete("token");
    url.searchParams.delete("window");
    window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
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
    source = new EventSource(`/events?window=${encodeURIComponent(label)}`);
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
