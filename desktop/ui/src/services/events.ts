import { useEffect, useRef } from "react";
import { transport, type BridgeEvent } from "./bridge";

export function emit(event: string, payload?: unknown): Promise<void> {
  return transport().emit(event, payload);
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return transport().emitTo(label, event, payload);
}

/** Listens to an event. Without `fromAllWindows` only events meant for this window
 *  (sent to all windows or to this one) reach the handler; with it, also those sent
 *  to any other window that reach this page. */
export function listen(
  event: string,
  handler: (payload: unknown, e: BridgeEvent) => void,
  fromAllWindows = false,
): () => void {
  const own = transport().label;
  return transport().listen(event, (e) => {
    if (!fromAllWindows && e.windowLabel !== "*" && e.windowLabel !== own) return;
    handler(e.payload, e);
  });
}

/** Listens while the component exists and `active` is on. */
export function useListen(
  event: string,
  handler: (payload: unknown, e: BridgeEvent) => void,
  active = true,
  fromAllWindows = false,
): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!active) return;
    return listen(event, (p, e) => ref.current(p, e), fromAllWindows);
  }, [event, active, fromAllWindows]);
}
