import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { select } from "d3-selection";
import { zoom, zoomTransform, type ZoomBehavior } from "d3-zoom";
import { invoke } from "../../../../services/command";
import { platform } from "../../../../services/platform";
import { selectCommit } from "../../operations";
import { useCommitsTable, useProjectLayout, useProjectState } from "../../state";
import { VIRTUAL_HASH, type CommitRecord } from "../../types";
import { SpinnerIcon } from "../../../../components/Icons";
import { GRAPH_CONTAINER_ID, scrollRectIntoMiddle, useReveal } from "../scroll";
import { CommitNode } from "./CommitNode";
import { CreateNode } from "./CreateNode";
import {
  ancestorsOf,
  graphData,
  layoutGraph,
  NODE_HEIGHT,
  NODE_WIDTH,
  viewBox,
  type GraphLayout,
  type GraphNode,
} from "./layout";
import {
  contains,
  drawnArea,
  keepAlways,
  linksIn,
  nodeClientRect,
  nodesIn,
  sameTree,
  shownArea,
  type DrawnArea,
} from "./viewport";
import {
  boundScale,
  DOUBLE_CLICK_FACTOR,
  easeOut,
  MAX_SCALE,
  MIN_SCALE,
  wheelScale,
  wheelStep,
} from "./zoom";

const RESIZE_DEBOUNCE_MS = 500;
const DOUBLE_CLICK_MS = 200;

/** Recomputes after window resizes have settled, unless the window is minimised. */
function useSettledResize(): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      clearTimeout(timer);
      timer = setTimeout(async () => {
        const minimized = await invoke<boolean>("plugin:window|is_minimized").catch(() => false);
        if (!minimized) setTick((t) => t + 1);
      }, RESIZE_DEBOUNCE_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("resize", onResize);
    };
  }, []);
  return tick;
}

/** Ctrl or Cmd held anywhere in the window, and a trackpad pinch on the element. */
function useZoomKeys(container: React.RefObject<HTMLDivElement | null>) {
  const keys = useRef({ held: false, pinching: false });
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.key === "Control" || e.key === "Meta") keys.current.held = true;
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === "Control" || e.key === "Meta") keys.current.held = false;
    };
    const el = container.current;
    const start = () => (keys.current.pinching = true);
    const end = () => (keys.current.pinching = false);
    // A key let go in another window never reports its key up here.
    const blur = () => (keys.current.held = false);
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    el?.addEventListener("gesturestart", start);
    el?.addEventListener("gestureend", end);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
      el?.removeEventListener("gesturestart", start);
      el?.removeEventListener("gestureend", end);
    };
  }, [container]);
  return keys;
}

/** The list as last laid out while no commit moved in the tree. */
function useTreeCommits(commits: CommitRecord[]): CommitRecord[] {
  const last = useRef(commits);
  if (!sameTree(last.current, commits)) last.current = commits;
  return last.current;
}

/** The commits as a zoomable tree by first parent, with the node of the next commit.
 *  Only the nodes and links near the shown part of the drawing are drawn. */
export function RelationshipView() {
  const { t } = useTranslation();
  const commits = useProjectState((s) => s.commits);
  const loaded = useProjectState((s) => s.commitsLoaded);
  const treeCommits = useTreeCommits(commits);
  const activeCommit = useProjectState((s) => s.activeCommit);
  const selected = useCommitsTable((s) => s.selected);
  const sidebarExpanded = useProjectLayout((s) => s.sidebarExpanded);
  const containerRef = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const resizeTick = useSettledResize();
  const [mounted, setMounted] = useState(0);
  useLayoutEffect(() => setMounted(1), []);

  const last = useRef<GraphLayout | null>(null);
  const layout = useMemo(() => {
    // The active commit may arrive before the list that holds it.
    if (activeCommit && treeCommits.length === 0) return last.current;
    try {
      const height = containerRef.current?.clientHeight ?? 0;
      last.current = layoutGraph(graphData(treeCommits, activeCommit, new Date()), height);
    } catch (err) {
      console.error("relationship layout", err);
    }
    return last.current;
    // The layout follows the data and settled resizes; the first pass after mounting
    // knows the container's height.
  }, [treeCommits, activeCommit, resizeTick, mounted]);
  const layoutRef = useRef(layout);
  layoutRef.current = layout;
  const position = useMemo(() => new Map((layout?.nodes ?? []).map((n) => [n.commit.hash, n])), [layout]);
  // Marks and messages come from the current list, the places from the layout.
  const byHash = useMemo(() => new Map(commits.map((c) => [c.hash, c])), [commits]);

  // ---- the drawn area ----
  const [area, setArea] = useState<DrawnArea>(undefined);
  const areaRef = useRef<DrawnArea>(undefined);
  const updateArea = useCallback((again = false) => {
    const c = containerRef.current;
    const svg = svgRef.current;
    const l = layoutRef.current;
    const shown = c && l ? shownArea(c, svg, l, scaleRef.current) : null;
    const cur = areaRef.current;
    if (!shown) {
      if (cur !== null) setArea((areaRef.current = null));
      return;
    }
    if (!again && cur && contains(cur, shown)) return;
    setArea((areaRef.current = drawnArea(shown)));
  }, []);
  useLayoutEffect(() => updateArea(true), [layout, loaded, updateArea]);
  useEffect(() => {
    const c = containerRef.current;
    if (!c) return;
    let frame = 0;
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), updateArea()));
    };
    c.addEventListener("scroll", onScroll, { passive: true });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => updateArea());
    ro?.observe(c);
    return () => {
      cancelAnimationFrame(frame);
      c.removeEventListener("scroll", onScroll);
      ro?.disconnect();
    };
  }, [updateArea]);

  // ---- zoom ----
  const [scale, setScale] = useState(1);
  const scaleRef = useRef(1);
  const keys = useZoomKeys(containerRef);
  const behaviour = useRef<ZoomBehavior<HTMLDivElement, unknown> | null>(null);

  /** Sets the scale keeping the drawing point under the pointer (else the centre) in place. */
  const applyScale = (k: number, clientX?: number, clientY?: number) => {
    const old = scaleRef.current;
    const svg = svgRef.current;
    const c = containerRef.current;
    const l = layoutRef.current;
    if (k === old || !svg || !c || !l) return;
    const cr = c.getBoundingClientRect();
    const px = clientX ?? cr.left + c.clientWidth / 2;
    const py = clientY ?? cr.top + c.clientHeight / 2;
    const before = svg.getBoundingClientRect();
    const ux = (px - before.left) / old;
    const uy = (py - before.top) / old;
    scaleRef.current = k;
    select(svg).attr("width", l.width * k).attr("height", l.height * k);
    const after = svg.getBoundingClientRect();
    c.scrollLeft += after.left + ux * k - px;
    c.scrollTop += after.top + uy * k - py;
    setScale(k);
    updateArea();
  };
  const applyRef = useRef(applyScale);
  applyRef.current = applyScale;

  useEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const windows = platform() === "windows";
    const b = zoom<HTMLDivElement, unknown>()
      .scaleExtent([MIN_SCALE, MAX_SCALE])
      // Only the wheel with Ctrl/Cmd or a pinch zooms; everything else scrolls as usual.
      .filter((e: Event) => {
        if (e.type !== "wheel") return false;
        const w = e as WheelEvent;
        return keys.current.held || keys.current.pinching || w.ctrlKey || w.metaKey;
      })
      .wheelDelta(function (this: HTMLDivElement, e: WheelEvent) {
        const target = wheelScale(scaleRef.current, e.deltaY, wheelStep(keys.current.pinching, windows));
        return Math.log2(target / zoomTransform(this).k);
      })
      .on("zoom", (e) => {
        const src = e.sourceEvent as WheelEvent | null;
        applyRef.current(boundScale(e.transform.k), src?.clientX, src?.clientY);
      });
    select(el).call(b).on("dblclick.zoom", null);
    behaviour.current = b;
    return () => {
      select(el).on(".zoom", null);
    };
  }, [keys]);

  const onDoubleClick = (e: MouseEvent) => {
    const from = scaleRef.current;
    const to = boundScale(from * DOUBLE_CLICK_FACTOR);
    const { clientX, clientY } = e;
    const started = performance.now();
    const frame = (now: number) => {
      const p = Math.min(1, (now - started) / DOUBLE_CLICK_MS);
      applyRef.current(p < 1 ? from + (to - from) * easeOut(p) : to, clientX, clientY);
      if (p < 1) requestAnimationFrame(frame);
      else if (behaviour.current && containerRef.current) behaviour.current.scaleTo(select(containerRef.current), to);
    };
    requestAnimationFrame(frame);
  };

  // ---- dragging scrolls ----
  const drag = useRef<{ x: number; y: number; left: number; top: number; moved: boolean } | null>(null);
  const [grabbing, setGrabbing] = useState(false);
  const wasDrag = useRef(false);
  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    const c = e.currentTarget;
    wasDrag.current = false;
    if (e.button !== 0 || (c.scrollWidth <= c.clientWidth && c.scrollHeight <= c.clientHeight)) return;
    drag.current = { x: e.pageX, y: e.pageY, left: c.scrollLeft, top: c.scrollTop, moved: false };
  };
  const onMouseMove = (e: MouseEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || (e.target as HTMLElement).closest("input, textarea")) return;
    const dx = e.pageX - d.x;
    const dy = e.pageY - d.y;
    if (!d.moved && Math.abs(dx) + Math.abs(dy) < 3) return;
    d.moved = true;
    setGrabbing(true);
    e.currentTarget.scrollLeft = d.left - dx;
    e.currentTarget.scrollTop = d.top - dy;
  };
  const endDrag = () => {
    wasDrag.current = !!drag.current?.moved;
    drag.current = null;
    setGrabbing(false);
  };

  /** Scrolls a node's place into the middle, drawn or not. */
  const centre = (node: GraphNode | undefined, force: boolean) => {
    const c = containerRef.current;
    const svg = svgRef.current;
    const l = layoutRef.current;
    if (!node || !c || !svg || !l) return false;
    scrollRectIntoMiddle(nodeClientRect(node, svg, l, scaleRef.current), c, force);
    updateArea();
    return true;
  };

  // ---- the first view centres the selected, else the active commit, once ----
  const centred = useRef(false);
  useLayoutEffect(() => {
    if (centred.current || !layout || commits.length === 0) return;
    const first = useCommitsTable.getState().selected[0]?.hash;
    const node = (first && position.get(first)) || position.get(activeCommit);
    if (node) centred.current = centre(node, true);
  }, [layout, position, commits.length, activeCommit]);

  // Another part of the page (the commit search) asks to bring a commit into view.
  const reveal = useReveal((s) => s.serial);
  useEffect(() => {
    const hash = useReveal.getState().hash;
    if (reveal && hash) centre(position.get(hash), false);
    // Only a new request scrolls, not a change of the layout.
  }, [reveal]);

  const first = selected[0]?.hash;
  const ancestors = useMemo(
    () => (layout && first ? ancestorsOf(first, layout.parentOf) : new Set<string>()),
    [layout, first],
  );
  const onPath = (hash: string) => !!first && (hash === first || ancestors.has(hash)) && !!layout?.parentOf.has(first);
  const selectedIds = new Set(selected.map((c) => c.hash));
  const drawnNodes = useMemo(
    () => (layout ? nodesIn(layout, area, keepAlways(selected.map((c) => c.hash), activeCommit)) : []),
    [layout, area, selected, activeCommit],
  );
  const drawnLinks = useMemo(() => (layout ? linksIn(layout, area, position) : []), [layout, area, position]);

  return (
    <div
      id={GRAPH_CONTAINER_ID}
      ref={containerRef}
      className={grabbing ? "graph-container grabbing" : "graph-container"}
      data-testid="relationship-view"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={endDrag}
      onMouseLeave={endDrag}
      onDoubleClick={onDoubleClick}
      onClick={() => {
        if (wasDrag.current) return;
        if (!sidebarExpanded) selectCommit(null, true);
      }}
    >
      {!loaded && (
        <div className="graph-loading" data-testid="commits-loading">
          <SpinnerIcon size={16} />
          <span>{t("Loading")}</span>
        </div>
      )}
      {loaded && layout && (
        <svg
          ref={svgRef}
          className="graph-svg"
          width={layout.width * scale}
          height={layout.height * scale}
          viewBox={viewBox(layout.width, layout.height)}
          data-testid="graph-svg"
        >
          <g className="graph-links">
            {drawnLinks.map((l) => (
              <path
                key={l.target}
                d={l.path}
                className={onPath(l.target) ? "graph-link on-path" : "graph-link"}
                strokeDasharray={l.virtual ? "5 5" : undefined}
                data-testid="graph-link"
              />
            ))}
          </g>
          {drawnNodes.map((n) => (
            <foreignObject key={n.commit.hash} x={n.x} y={n.y} width={NODE_WIDTH} height={NODE_HEIGHT}>
              {n.commit.hash === VIRTUAL_HASH ? (
                <CreateNode alone={layout.nodes.length === 1} />
              ) : (
                <CommitNode
                  c={byHash.get(n.commit.hash) ?? n.commit}
                  active={n.commit.hash === activeCommit}
                  selected={selectedIds.has(n.commit.hash)}
                  ancestor={ancestors.has(n.commit.hash)}
                  children={n.children}
                />
              )}
            </foreignObject>
          ))}
        </svg>
      )}
    </div>
  );
}
