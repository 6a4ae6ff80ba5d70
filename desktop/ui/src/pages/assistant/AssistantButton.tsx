import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { CloseIcon } from "../../components/Icons";
import { useListen } from "../../services/events";
import { useSetting, type Shortcuts } from "../../services/settings";
import { startDragging, windowCall } from "../../services/window";
import {
  assistantAddress,
  assistantEndpoint,
  boxRight,
  endpointOrigin,
  MAIN_BOX,
  MINI_BOX,
  resized,
  type BoxSize,
} from "./assistantAddress";
import "./assistant.css";

const AssistantIcon = ({ size = 16 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
    <path d="M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8z" />
    <path d="M19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z" />
  </svg>
);

// A size changed by the user holds while the window lives.
let mainSize: BoxSize = { width: MAIN_BOX.width, height: MAIN_BOX.height };

async function windowVisible(): Promise<boolean> {
  try {
    return (await windowCall("is_visible")) === true;
  } catch {
    return document.visibilityState === "visible";
  }
}

/** The status-bar button and its pop-over holding the assistant page. */
export function AssistantButton({ mini = false }: { mini?: boolean }) {
  const { t, i18n } = useTranslation();
  const [shortcuts] = useSetting<Shortcuts>("shortcuts");
  const [storedEndpoint] = useSetting<unknown>("endpoint");
  const [open, setOpen] = useState(false);
  const [drawn, setDrawn] = useState(false);
  const [tipOpen, setTipOpen] = useState(false);
  const [size, setSize] = useState<BoxSize>(mini ? { width: MINI_BOX.width, height: MINI_BOX.height } : mainSize);
  const [anchor, setAnchor] = useState({ right: 0, bottom: 0, top: 0, left: 0 });
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);

  const endpoint = assistantEndpoint(storedEndpoint);
  const origin = endpointOrigin(endpoint);
  const post = useCallback(
    (text: string) => {
      if (origin) frame.current?.contentWindow?.postMessage(text, origin);
    },
    [origin],
  );

  const toggle = () => {
    setTipOpen(false);
    if (!open && button.current) {
      const r = button.current.getBoundingClientRect();
      setAnchor({
        right: boxRight(window.innerWidth, r.right, size.width, mini ? MINI_BOX.offset : 0),
        bottom: window.innerHeight - r.top + 4,
        top: r.top,
        left: r.right,
      });
    }
    setDrawn(true);
    setOpen(!open);
  };

  useEffect(() => {
    if (!open) return;
    const focus = setTimeout(() => post("focus-ai-input"), 100);
    const onMessage = (e: MessageEvent) => {
      if (!origin || e.origin !== origin) return;
      if (e.data === "Escape") setOpen(false);
      else if (e.data === "on-submit") post("focus-ai-input");
    };
    const onPointerDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (box.current?.contains(target) || button.current?.contains(target)) return;
      setOpen(false);
    };
    window.addEventListener("message", onMessage);
    document.addEventListener("pointerdown", onPointerDown);
    return () => {
      clearTimeout(focus);
      window.removeEventListener("message", onMessage);
      document.removeEventListener("pointerdown", onPointerDown);
    };
  }, [open, origin, post]);

  useListen(
    "open_ai_chat",
    async () => {
      if (await windowVisible()) button.current?.click();
    },
    true,
    true,
  );
  useListen("on_window_show", () => {
    if (frame.current) post("new-chat");
  });

  const startResize = (e: ReactPointerEvent, edges: { x: boolean; y: boolean }) => {
    if (mini) return;
    e.preventDefault();
    const start = { ...size };
    const x0 = e.clientX;
    const y0 = e.clientY;
    const move = (ev: PointerEvent) => {
      const next = resized(start, edges.x ? ev.clientX - x0 : 0, edges.y ? ev.clientY - y0 : 0, anchor.left, anchor.top - 4);
      mainSize = next;
      setSize(next);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const accel = shortcuts?.open_ai_chat ?? "";
  return (
    <>
      <Tooltip.Root open={tipOpen && !open} onOpenChange={setTipOpen} delayDuration={300}>
        <Tooltip.Trigger asChild>
          <button ref={button} id="ai-chat-button" type="button" className="ai-chat-button" aria-label={t("AI Assistant")} onClick={toggle}>
            <AssistantIcon size={16} />
          </button>
        </Tooltip.Trigger>
        <Tooltip.Portal>
          <Tooltip.Content className="tooltip" side="top" align="end" sideOffset={6}>
            <div className="tip-lines assistant-tip">
              <span>{t("AI Assistant")}</span>
              {accel && <span className="tip-shortcut">{accel}</span>}
            </div>
          </Tooltip.Content>
        </Tooltip.Portal>
      </Tooltip.Root>
      {drawn && (
        <div
          ref={box}
          className={mini ? "assistant-box mini" : "assistant-box"}
          data-testid="assistant-box"
          data-state={open ? "open" : "closed"}
          style={{ width: size.width, height: size.height, right: anchor.right, bottom: anchor.bottom }}
        >
          {!mini && (
            <>
              <div className="assistant-resize left" onPointerDown={(e) => startResize(e, { x: true, y: false })} />
              <div className="assistant-resize top" onPointerDown={(e) => startResize(e, { x: false, y: true })} />
              <div className="assistant-resize corner" onPointerDown={(e) => startResize(e, { x: true, y: true })} />
            </>
          )}
          <div className="assistant-top" data-drag-region onMouseDown={(e) => e.button === 0 && !(e.target as HTMLElement).closest("button") && startDragging()}>
            <button type="button" className="icon-button small" aria-label="close" data-testid="assistant-close" onClick={() => setOpen(false)}>
              <CloseIcon size={16} />
            </button>
          </div>
          <iframe
            ref={frame}
            className="assistant-frame"
            title={t("AI Assistant")}
            // The framed page is someone else's: it keeps its own origin, scripts, forms and
            // pop-ups, but may not navigate the program's own page away.
            sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox allow-downloads"
            src={assistantAddress(endpoint, i18n.language)}
            style={{ height: size.height - 36 }}
          />
        </div>
      )}
    </>
  );
}
