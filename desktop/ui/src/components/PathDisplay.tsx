import type { MouseEvent } from "react";
import { FolderIcon } from "./Icons";

/** One grey line; when too narrow the middle is cut while the last 6 characters stay. */
export function PathDisplay(props: {
  path: string;
  icon?: boolean;
  exists?: boolean;
  onClick?: () => void;
}) {
  const { path, icon, exists = true, onClick } = props;
  const head = path.length > 6 ? path.slice(0, -6) : path;
  const tail = path.length > 6 ? path.slice(-6) : "";
  const classes = ["path-display", exists ? "" : "missing", onClick ? "clickable" : ""].join(" ");
  const handle = onClick
    ? (e: MouseEvent) => {
        e.stopPropagation();
        onClick();
      }
    : undefined;
  return (
    <div className={classes} title={path} onClick={handle}>
      {icon && <FolderIcon size={12} className="path-icon" />}
      <span className="path-head">{head}</span>
      {tail && <span className="path-tail">{tail}</span>}
    </div>
  );
}
