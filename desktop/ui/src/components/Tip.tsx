import * as Tooltip from "@radix-ui/react-tooltip";
import { useEffect, useRef, useState, type FocusEvent, type ReactNode } from "react";

/** What covers the page while it is shown: dialogs, pop-overs, menus and the
 *  other boxes marked `data-layer` (the assistant's). */
const OPEN_LAYER = ':is(.modal, [role="dialog"], [role="menu"], [data-layer])[data-state="open"]';

/** Whether an open layer covers the element (it is not inside that layer). */
function behindLayer(el: Element | null): boolean {
  const open = Array.from(document.querySelectorAll(OPEN_LAYER));
  return open.some((m) => !el || !m.contains(el));
}

/** A tooltip that is never drawn over a dialog, pop-over or menu its trigger is
 *  not in: it does not open while one is shown and closes as soon as one opens
 *  (the pop-over its own button opened, say). It opens on focus only when the
 *  focus moved over from another element; focus given back with nothing before
 *  it (a pop-over or dialog closing, the window coming back) opens nothing, so
 *  closing a pop-over leaves no tip behind. */
export function Tip(props: {
  content: ReactNode;
  children: ReactNode;
  delay?: number;
  className?: string;
  side?: "top" | "right" | "bottom" | "left";
}) {
  const { content, children, delay = 300, className = "tooltip", side } = props;
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (!open) return;
    // Layers come and go through portals on the body and their data-state.
    const watch = new MutationObserver(() => {
      if (behindLayer(trigger.current)) setOpen(false);
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-state"] });
    return () => watch.disconnect();
  }, [open]);

  if (!content) return <>{children}</>;
  // The trigger's own handler runs after this one and is skipped when it is prevented.
  const onFocus = (e: FocusEvent) => {
    if (!e.relatedTarget) e.preventDefault();
  };
  return (
    <Tooltip.Root delayDuration={delay} open={open} onOpenChange={(o) => setOpen(o && !behindLayer(trigger.current))}>
      <Tooltip.Trigger asChild ref={trigger as React.Ref<HTMLButtonElement>} onFocus={onFocus}>
        {children}
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className={className} side={side} sideOffset={6}>
          {content}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
