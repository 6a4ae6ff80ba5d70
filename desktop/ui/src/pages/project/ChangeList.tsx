import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../services/command";
import { useSetting } from "../../services/settings";
import { isAbsolute, join } from "../../services/path";
import { CheckboxLine } from "../../components/ChoiceLine";
import { showToast } from "../../components/toast";
import { PencilIcon, PlusIcon, CompareIcon, MinusIcon } from "../../components/Icons";
import { CHANGE_STATUSES, changeCounts, type ChangeRecord, type ChangeStatus } from "./changes";
import { launchComparison } from "./externalCompare";
import { useProjectState } from "./state";
import { Tip } from "../../components/Tip";

const ROW_HEIGHT = 34;
const MAX_HEIGHT = 310;
const OVERSCAN = 20;

export function StatusIcon({ status }: { status: ChangeStatus }) {
  if (status === "Added") return <PlusIcon size={14} className="change-icon added" />;
  if (status === "Deleted") return <MinusIcon size={14} className="change-icon deleted" />;
  return <PencilIcon size={13} className="change-icon modified" />;
}

/** The folder's changes, filtered by status, in a windowed list. */
export function ChangeList({ records }: { records: ChangeRecord[] }) {
  const { t } = useTranslation();
  const project = useProjectState((s) => s.project);
  const activeCommit = useProjectState((s) => s.activeCommit);
  const commits = useProjectState((s) => s.commits);
  const [comparing] = useSetting<boolean>("enable_file_comparison");
  const [shown, setShown] = useState<Record<ChangeStatus, boolean>>({ Added: true, Modified: true, Deleted: true });
  const [scrollTop, setScrollTop] = useState(0);
  const [objects, setObjects] = useState<Record<string, string>>({});
  const running = useRef(new Set<string>());
  const counts = changeCounts(records);

  useEffect(() => {
    if (!project || !activeCommit) return;
    invoke<Record<string, string>>("get_objects_by_commit", { directory: project.location, commitHash: activeCommit })
      .then((m) => setObjects(m ?? {}), () => setObjects({}));
  }, [project, activeCommit]);

  const visible = useMemo(() => {
    const none = CHANGE_STATUSES.every((s) => !shown[s]);
    return none ? records : records.filter((r) => shown[r.status]);
  }, [records, shown]);

  const absolute = (p: string) => (isAbsolute(p) || !project ? p : join(project.location, p));
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(visible.length, Math.ceil((scrollTop + MAX_HEIGHT) / ROW_HEIGHT) + OVERSCAN);

  const compare = async (r: ChangeRecord) => {
    if (running.current.has(r.path) || !project) return;
    running.current.add(r.path);
    try {
      const active = commits.find((c) => c.hash === activeCommit);
      const file = absolute(r.path);
      await launchComparison({
        activeMessage: active?.message ?? "",
        activeCommit,
        fileName: r.name,
        objectPath: objects[file] ?? objects[r.path] ?? "",
        workFile: file,
      });
    } catch (err) {
      showToast({ title: t("Compare commits"), description: String(err), destructive: true });
    } finally {
      running.current.delete(r.path);
    }
  };

  return (
    <div className="change-list" onMouseDown={(e) => e.stopPropagation()}>
      <div className="change-filters">
        {CHANGE_STATUSES.map((s) => (
          <CheckboxLine
            key={s}
            checked={shown[s]}
            onChange={(on) => setShown({ ...shown, [s]: on })}
            testId={`change-filter-${s}`}
          >
            <span>
              {t(s)} {counts[s]}
            </span>
          </CheckboxLine>
        ))}
      </div>
      <div
        className="change-rows"
        style={{ maxHeight: MAX_HEIGHT }}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      >
        <div style={{ height: visible.length * ROW_HEIGHT, position: "relative" }}>
          {visible.slice(first, last).map((r, i) => (
            <div
              key={r.path}
              className="change-row"
              data-testid="change-row"
              style={{ top: (first + i) * ROW_HEIGHT, height: ROW_HEIGHT }}
            >
              <StatusIcon status={r.status} />
              <Tip content={r.path}>
                <span
                  className={r.status === "Deleted" ? "change-name" : "change-name openable"}
                  onClick={() => r.status !== "Deleted" && invoke("open", { path: absolute(r.path) }).catch(console.error)}
                >
                  {r.name}
                </span>
              </Tip>
              {comparing === true && r.status === "Modified" && (
                <button type="button" className="icon-button small" title={t("Compare commits")} onClick={() => compare(r)}>
                  <CompareIcon size={14} />
                </button>
              )}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
