import { useState } from "react";
import * as Popover from "@radix-ui/react-popover";
import type { Mark } from "./types";

/** Colours on screen, fixed by mark name. */
export const MARK_COLORS: Record<string, string> = {
  red: "#FF2600",
  yellow: "#FF9E00",
  green: "#01C99E",
};
export const MARK_NAMES = ["red", "yellow", "green"] as const;

export function MarkCircle({ name, size = 12 }: { name?: string | null; size?: number }) {
  const color = name ? MARK_COLORS[name] : undefined;
  return (
    <span
      className={color ? "mark-circle" : "mark-circle empty"}
      style={{ width: size, height: size, background: color }}
      data-mark={name ?? ""}
    />
  );
}

/** A 24 px button with the current mark; its popover offers the three marks and none. */
export function MarkPicker(props: {
  mark: Mark | null;
  onChange: (name: string | null) => void;
  hideIndicator?: boolean;
}) {
  const { mark, onChange, hideIndicator } = props;
  const [open, setOpen] = useState(false);
  const choose = (name: string | null) => {
    setOpen(false);
    onChange(name);
  };
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button
          type="button"
          className={hideIndicator && !mark ? "mark-picker hide-empty" : "mark-picker"}
          data-testid="mark-picker"
          onClick={(e) => e.stopPropagation()}
        >
          <MarkCircle name={mark?.name} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="mark-popover" sideOffset={4} onClick={(e) => e.stopPropagation()}>
          {MARK_NAMES.map((name) => (
            <button key={name} type="button" className="mark-choice" data-testid={`mark-${name}`} onClick={() => choose(name)}>
              <MarkCircle name={name} />
            </button>
          ))}
          <button type="button" className="mark-choice" data-testid="mark-none" onClick={() => choose(null)}>
            <span className="mark-circle empty crossed" style={{ width: 12, height: 12 }} />
          </button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
