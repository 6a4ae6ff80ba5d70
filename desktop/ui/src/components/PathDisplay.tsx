import type { MouseEvent } from "react";
import { FolderIcon } from "./Icons";
import { Tip } from "./Tip";

/** One grey line; when too narrow the middle is cut while the last 6 characters stay.
 *  The whole path is the page's own tooltip, not a `title`: the window draws a
 *  title's tooltip outside the page and keeps it while the pointer stays still,
 *  over whatever page comes next. */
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
    <Tip content={path}>
      <div className={classes} data-path={path} onClick={handle}>
        {icon && <FolderIcon size={12} className="path-icon" />}
        <span className="path-head">{head}</span>
        {tail && <span className="path-tail">{tail}</span>}
      </div>
    </Tip>
  );
}
