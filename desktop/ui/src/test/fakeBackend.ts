import { setTransport, type EventHandler, type Transport } from "../services/bridge";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

/** An in-memory back end: the key-value store plus whatever commands a test answers. */
export function installFakeBackend(handlers: Record<string, Handler> = {}, label = "main") {
  const calls: Call[] = [];
  const emitted: { event: string; payload: unknown }[] = [];
  const stores = new Map<string, Map<string, unknown>>();
  const saved = new Map<string, Record<string, unknown>>();
  const listeners = new Map<string, Set<EventHandler>>();
  const store = (path: string) => {
    let s = stores.get(path);
    if (!s) stores.set(path, (s = new Map()));
    return s;
  };
  const builtin: Record<string, Handler> = {
    "plugin:path|app_data_dir": () => "/data",
    "plugin:path|resource_dir": () => "/res",
    "plugin:fs|exists": () => false,
    "plugin:store|get": (a) => store(a.path as string).get(a.key as string) ?? null,
    "plugin:store|set": (a) => {
      store(a.path as string).set(a.key as string, a.value);
      return null;
    },
    "plugin:store|save": (a) => {
      saved.set(a.path as string, Object.fromEntries(store(a.path as string)));
      return null;
    },
  };
  const deliver = (event: string, payload: unknown, windowLabel = "*") => {
    for (const h of listeners.get(event) ?? []) h({ event, windowLabel, payload });
  };
  const t: Transport = {
    label,
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      const h = handlers[cmd] ?? builtin[cmd];
      if (!h) throw `command ${cmd} not found`;
      return h(args);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
    async emit(event, payload) {
      emitted.push({ event, payload });
      deliver(event, payload);
    },
    async emitTo(target, event, payload) {
      emitted.push({ event, payload });
      deliver(event, payload, target);
    },
  };
  setTransport(t);
  return {
    calls,
    emitted,
    deliver,
    settings: () => store("/data/.settings.dat"),
    savedSettings: () => saved.get("/data/.settings.dat"),
    commands: (prefix = "") =>
      calls.filter((c) => c.cmd.startsWith(prefix) && !c.cmd.startsWith("plugin:")),
  };
}
