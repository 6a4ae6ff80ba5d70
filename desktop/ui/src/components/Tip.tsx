import * as Tooltip from "@radix-ui/react-tooltip";
import { useEffect, useRef, useState, type ReactNode } from "react";

const OPEN_MODAL = '.modal[data-state="open"]';

/** Whether an open dialog covers the element (it is not inside that dialog). */
function behindDialog(el: Element | null): boolean {
  const open = Array.from(document.querySelectorAll(OPEN_MODAL));
  return open.some((m) => !el || !m.contains(el));
}

/** A tooltip that is never drawn over a dialog its trigger is not in: it does not
 *  open while such a dialog is shown, and closes when one takes the focus (the
 *  dialog its own button opened, say). */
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
    const onFocus = (e: FocusEvent) => {
      const modal = (e.target as Element | null)?.closest?.(OPEN_MODAL);
      if (modal && !(trigger.current && modal.contains(trigger.current))) setOpen(false);
    };
    document.addEventListener("focusin", onFocus);
    return () => document.removeEventListener("focusin", onFocus);
  }, [open]);

  if (!content) return <>{children}</>;
  return (
    <Tooltip.Root delayDuration={delay} open={open} onOpenChange={(o) => setOpen(o && !behindDialog(trigger.current))}>
      <Tooltip.Trigger asChild ref={trigger as React.Ref<HTMLButtonElement>}>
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
