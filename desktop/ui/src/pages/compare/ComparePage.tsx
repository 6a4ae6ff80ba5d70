import { useEffect, useMemo, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { useTranslation } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDownIcon, SpinnerIcon, CompareIcon } from "../../components/Icons";
import { CheckboxLine } from "../../components/ChoiceLine";
import { PathDisplay } from "../../components/PathDisplay";
import { showToast, Toasters } from "../../components/toast";
import { invoke } from "../../services/command";
import { usePageBehaviours } from "../../services/pageBehaviours";
import { useSetting } from "../../services/settings";
import { openPath } from "../../services/shell";
import { windowCall } from "../../services/window";
import { formatDate, sizeText } from "../../utils/format";
import { StatusIcon } from "../project/ChangeList";
import { tempCopyName, runComparisonTool } from "../project/externalCompare";
import { loadProject } from "../project/operations";
import { useProjectState } from "../project/state";
import type { CommitRecord } from "../project/types";
import { observeRectOrWindow } from "../project/views/virtualRect";
import {
  buildRows,
  FILTER_LABELS,
  FILTER_STATUSES,
  filterRows,
  previewName,
  shownStatus,
  statusCounts,
  type CompareRow,
  type DiffMeta,
  type DiffResult,
  type FilterStatus,
} from "./rows";
import "./compare.css";

const ROW_ESTIMATE = 56.5;
const OVERSCAN = 20;

function CommitGlyph() {
  return <span className="commit-glyph" aria-hidden />;
}

function CommitTitle({ commit, align }: { commit: CommitRecord | undefined; align: "left" | "right" }) {
  const message = commit?.message ?? "";
  return (
    <span className={`compare-title ${align}`} title={message} data-testid={`compare-title-${align}`}>
      <CommitGlyph />
      <span className="compare-title-text">{message}</span>
    </span>
  );
}

/** A read-only copy of one side's file, opened with its default program; failures are quiet. */
async function preview(commit: CommitRecord, name: string, side: DiffMeta) {
  try {
    const copy = await invoke<string>("create_temp_file", {
      tempFileName: previewName(commit.message, name),
      objectPath: side.object_path,
    });
    await openPath(copy);
  } catch (err) {
    console.error("preview", err);
  }
}

function SideCell({ side, commit, name }: { side: DiffMeta | null; commit: CommitRecord | undefined; name: string }) {
  if (!side || !commit) return <div className="compare-cell side absent">/</div>;
  const d = new Date(side.mtime);
  return (
    <div className="compare-cell side openable" data-testid="compare-side" onClick={() => preview(commit, name, side)}>
      <div>{sizeText(side.size)}</div>
      <div className="compare-mtime">{Number.isNaN(d.getTime()) ? "" : formatDate(d, "yyyy-mm-dd HH:MM")}</div>
    </div>
  );
}

/** The comparison window: how two commits of a project differ, file by file. */
export function ComparePage() {
  const { t } = useTranslation();
  usePageBehaviours(false);
  const [params] = useSearchParams();
  const projectId = params.get("project_id") ?? "";
  const sourceId = params.get("source") ?? "";
  const targetId = params.get("target") ?? "";
  const project = useProjectState((s) => s.project);
  const commits = useProjectState((s) => s.commits);
  const source = commits.find((c) => c.hash === sourceId);
  const target = commits.find((c) => c.hash === targetId);
  const [comparing] = useSetting<boolean>("enable_file_comparison");
  const [rows, setRows] = useState<CompareRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [exchange, setExchange] = useState(false);
  const [ticked, setTicked] = useState<Record<FilterStatus, boolean>>({ Added: true, Modified: true, Deleted: true });
  const launching = useRef(new Set<string>());

  useEffect(() => {
    if (projectId) loadProject(projectId);
  }, [projectId]);

  const directory = project?.location;
  useEffect(() => {
    if (!directory || !source || !target) return;
    let live = true;
    setLoading(true);
    invoke<DiffResult>("diff_commits", { directory, sourceCommit: source.hash, targetCommit: target.hash })
      .then(
        (d) => live && setRows(buildRows(d)),
        (err) => {
          console.error("diff_commits", err);
          if (live) setRows([]);
        },
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [directory, source?.hash, target?.hash]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") windowCall("close").catch(() => undefined);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const counts = useMemo(() => statusCounts(rows, exchange), [rows, exchange]);
  const shown = useMemo(() => filterRows(rows, ticked, exchange), [rows, ticked, exchange]);

  const compareBoth = async (row: CompareRow) => {
    if (!source || !target || !row.source || !row.target || launching.current.has(row.path)) return;
    launching.current.add(row.path);
    try {
      const left = await invoke<string>("create_temp_file", {
        tempFileName: tempCopyName(source.message, source.hash, row.name),
        objectPath: row.source.object_path,
      });
      const right = await invoke<string>("create_temp_file", {
        tempFileName: tempCopyName(target.message, target.hash, row.name),
        objectPath: row.target.object_path,
      });
      await runComparisonTool(left, right);
    } catch (err) {
      showToast({ title: t("Compare commits"), description: String(err), destructive: true });
    } finally {
      launching.current.delete(row.path);
    }
  };

  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE,
    overscan: OVERSCAN,
    getItemKey: (i) => shown[i].path,
    observeElementRect: observeRectOrWindow,
  });

  const arrow = (
    <button
      type="button"
      className={exchange ? "icon-button compare-arrow flipped" : "icon-button compare-arrow"}
      data-testid="compare-exchange"
      onClick={() => setExchange((x) => !x)}
    >
      {loading ? <SpinnerIcon size={14} /> : <ArrowDownIcon size={14} style={{ transform: "rotate(-90deg)" }} />}
    </button>
  );

  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="compare-page" data-page="compare" data-testid="compare-page">
        <div className="compare-header">
          <CommitTitle commit={source} align="right" />
          {arrow}
          {FILTER_STATUSES.map((s) => (
            <CheckboxLine
              key={s}
              checked={ticked[s]}
              onChange={(on) => setTicked({ ...ticked, [s]: on })}
              testId={`compare-filter-${s}`}
            >
              <span data-testid={`compare-count-${s}`}>
                {t(FILTER_LABELS[s])} {counts[s]}
              </span>
            </CheckboxLine>
          ))}
          {arrow}
          <CommitTitle commit={target} align="left" />
        </div>
        <div className="compare-table" ref={scrollRef}>
          <div className="compare-row compare-head">
            <div className="compare-cell file">{t("File Name")}</div>
            <div className="compare-cell side">
              <CommitTitle commit={source} align="left" />
            </div>
            <div className="compare-cell tool" />
            <div className="compare-cell side">
              <CommitTitle commit={target} align="left" />
            </div>
          </div>
          {shown.length === 0 ? (
            <div className="compare-row" data-testid="compare-placeholder">
              <div className="compare-cell file">/</div>
              <div className="compare-cell side">/</div>
              <div className="compare-cell tool">/</div>
              <div className="compare-cell side">/</div>
            </div>
          ) : (
            <div className="compare-rows" style={{ height: virtualizer.getTotalSize() }}>
              {virtualizer.getVirtualItems().map((item) => {
                const row = shown[item.index];
                const status = shownStatus(row, exchange);
                return (
                  <div
                    key={item.key}
                    data-index={item.index}
                    ref={virtualizer.measureElement}
                    className="compare-row compare-slot"
                    data-testid="compare-row"
                    data-status={status}
                    style={{ transform: `translateY(${item.start}px)` }}
                  >
                    <div className="compare-cell file">
                      <div className="compare-name-line">
                        {status !== "Unchanged" && <StatusIcon status={status} />}
                        <span className="compare-name" title={row.name}>
                          {row.name || "/"}
                        </span>
                      </div>
                      <PathDisplay path={row.path} />
                    </div>
                    <SideCell side={row.source} commit={source} name={row.name} />
                    <div className="compare-cell tool">
                      {comparing === true && row.status === "Modified" && (
                        <button
                          type="button"
                          className="icon-button compare-tool"
                          data-testid="compare-tool"
                          onClick={() => compareBoth(row)}
                        >
                          <CompareIcon size={16} />
                        </button>
                      )}
                    </div>
                    <SideCell side={row.target} commit={target} name={row.name} />
                  </div>
                );
              })}
            </div>
          )}
        </div>
        <Toasters />
      </div>
    </Tooltip.Provider>
  );
}
