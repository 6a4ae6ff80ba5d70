import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useVirtualizer } from "@tanstack/react-virtual";
import { MarkPicker } from "../../MarkPicker";
import { childrenCounts } from "../../selection";
import { selectCommit } from "../../operations";
import { useCommitsTable, useProjectLayout, useProjectState } from "../../state";
import { TIMELINE_CONTAINER_ID, useReveal } from "../scroll";
import { observeRectOrWindow } from "../virtualRect";
import { filterByMark } from "./rows";
import { CommitRow, WorkingCopyRow } from "./TimelineRow";

const ROW_ESTIMATE = 52;

/** Clicks inside the table body stay there. */
const stop = (e: React.MouseEvent) => e.stopPropagation();
const OVERSCAN = 20;

/** Keeps `offset` equal to the element's distance from the top of its scroll area,
 *  also when the rows above it change height. */
function useOffsetTop(el: React.RefObject<HTMLElement | null>, above: React.RefObject<HTMLElement | null>): number {
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const measure = () => setOffset(el.current?.offsetTop ?? 0);
    measure();
    if (typeof ResizeObserver === "undefined" || !above.current) return;
    const ro = new ResizeObserver(measure);
    ro.observe(above.current);
    return () => ro.disconnect();
  }, [el, above]);
  return offset;
}

/** The commits newest first under the working-copy row, drawn only where in sight. */
export function Timeline() {
  const { t } = useTranslation();
  const commits = useProjectState((s) => s.commits);
  const loaded = useProjectState((s) => s.commitsLoaded);
  const activeCommit = useProjectState((s) => s.activeCommit);
  const selected = useCommitsTable((s) => s.selected);
  const sidebarExpanded = useProjectLayout((s) => s.sidebarExpanded);
  const [markFilter, setMarkFilter] = useState<string | null>(null);
  const counts = useMemo(() => childrenCounts(commits), [commits]);
  const rows = useMemo(() => filterByMark(commits, markFilter), [commits, markFilter]);
  const selectedIds = new Set(selected.map((c) => c.hash));

  const scrollRef = useRef<HTMLDivElement>(null);
  const headRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const scrollMargin = useOffsetTop(listRef, headRef);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE,
    overscan: OVERSCAN,
    scrollMargin,
    getItemKey: (i) => rows[i].hash,
    observeElementRect: observeRectOrWindow,
  });

  // Another part of the page (the commit search) asks to bring a commit into view.
  const reveal = useReveal((s) => s.serial);
  useEffect(() => {
    const hash = useReveal.getState().hash;
    if (!reveal || !hash) return;
    const i = rows.findIndex((c) => c.hash === hash);
    if (i >= 0) virtualizer.scrollToIndex(i, { align: "center" });
    // Only a new request scrolls, not a change of the rows.
  }, [reveal]);

  const items = virtualizer.getVirtualItems();
  return (
    <div
      className="commit-list-area"
      id={TIMELINE_CONTAINER_ID}
      ref={scrollRef}
      onClick={() => !sidebarExpanded && selectCommit(null, true)}
    >
      <div className="commit-table">
        <div ref={headRef}>
          {/* The header is outside the table body: a click on it empties the selection too. */}
          <div className="commit-row header" data-testid="timeline-header">
            <div className="col-switch" />
            <div className="col-graph" />
            <div className="message-cell">{t("Description")}</div>
            <div className="col-mark" data-testid="mark-filter">
              <MarkPicker mark={markFilter ? { name: markFilter, color: "" } : null} onChange={setMarkFilter} />
            </div>
            <div className="col-time">{t("Time")}</div>
            <div className="col-actions" />
          </div>
          {/* Until the list is read, the hint of a project without commits would be wrong. */}
          <div onClick={stop}>
            <WorkingCopyRow hasCommits={commits.length > 0 || !loaded} />
          </div>
        </div>
        {!loaded ? (
          <div className="no-commits" data-testid="commits-loading" onClick={stop}>
            {t("Loading")}
          </div>
        ) : rows.length === 0 ? (
          <div className="no-commits" onClick={stop}>
            {t("No commits")}
          </div>
        ) : (
          <div ref={listRef} className="timeline-rows" style={{ height: virtualizer.getTotalSize() }} onClick={stop}>
            {items.map((item) => {
              const c = rows[item.index];
              return (
                <div
                  key={item.key}
                  data-index={item.index}
                  ref={virtualizer.measureElement}
                  className="timeline-row-slot"
                  style={{ transform: `translateY(${item.start - scrollMargin}px)` }}
                >
                  <CommitRow
                    c={c}
                    active={c.hash === activeCommit}
                    children={counts.get(c.hash) ?? 0}
                    selected={selectedIds.has(c.hash)}
                  />
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
