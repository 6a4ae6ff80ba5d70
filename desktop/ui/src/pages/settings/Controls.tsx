import type { ReactNode } from "react";

export function Switch(props: { checked: boolean; onChange: (on: boolean) => void; testId?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      className={props.checked ? "switch on" : "switch"}
      data-testid={props.testId}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="switch-thumb" />
    </button>
  );
}

/** A title with an optional grey subtitle at the left, the control at the right. */
export function SettingsRow(props: { title: ReactNode; subtitle?: ReactNode; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-title">{props.title}</div>
        {props.subtitle && <div className="settings-row-subtitle">{props.subtitle}</div>}
      </div>
      <div className="settings-row-control">{props.children}</div>
    </div>
  );
}

/** A native select with a placeholder shown while the value matches no item. */
export function Select(props: {
  value: string;
  placeholder: string;
  items: { value: string; label: string }[];
  onChange: (value: string) => void;
  testId?: string;
}) {
  const known = props.items.some((i) => i.value === props.value);
  return (
    <select
      className="input settings-select"
      value={known ? props.value : ""}
      data-testid={props.testId}
      onChange={(e) => e.target.value && props.onChange(e.target.value)}
    >
      <option value="" disabled hidden>
        {props.placeholder}
      </option>
      {props.items.map((i) => (
        <option key={i.value} value={i.value}>
          {i.label}
        </option>
      ))}
    </select>
  );
}

/** Entries in rows of four (the built-in and global lists), or "None". */
export function EntryGrid({ entries, none }: { entries: string[]; none: string }) {
  if (!entries.length) return <div className="entry-grid-none">{none}</div>;
  return (
    <div className="entry-grid">
      {entries.map((e) => (
        <span key={e} className="entry-grid-item">
          {e}
        </span>
      ))}
    </div>
  );
}
