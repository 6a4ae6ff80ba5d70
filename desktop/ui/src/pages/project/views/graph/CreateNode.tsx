import { useEffect, useMemo, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useListen } from "../../../../services/events";
import { CommitButton } from "../../CommitButton";
import { changeRecords, changeText } from "../../changes";
import { useProjectState } from "../../state";
import { openProjectFolder } from "../commitMenu";
import { CREATE_NODE_ID, GRAPH_CONTAINER_ID, scrollIntoMiddle } from "../scroll";
import { Tip } from "../../../../components/Tip";

/** A short folder link whose last two characters always stay visible. */
function ShortPath({ path }: { path: string }) {
  const head = path.length > 2 ? path.slice(0, -2) : path;
  const tail = path.length > 2 ? path.slice(-2) : "";
  return (
    <Tip content={path}>
      <span
        className="node-path link"
        data-testid="create-node-folder"
        onClick={(e) => {
          e.stopPropagation();
          openProjectFolder();
        }}
      >
        <span className="node-path-head">{head}</span>
        <span>{tail}</span>
      </span>
    </Tip>
  );
}

/** The box of the commit still to be made. */
export function CreateNode({ alone }: { alone: boolean }) {
  const { t } = useTranslation();
  const dirty = useProjectState((s) => s.dirty);
  const changeMap = useProjectState((s) => s.changeMap);
  const project = useProjectState((s) => s.project);
  const records = useMemo(() => changeRecords(changeMap), [changeMap]);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, []);

  useListen(
    "create_commit",
    () => {
      const container = document.getElementById(GRAPH_CONTAINER_ID);
      if (ref.current && container) scrollIntoMiddle(ref.current, container);
    },
    true,
    true,
  );

  return (
    <div
      ref={ref}
      id={CREATE_NODE_ID}
      className="graph-node create-node"
      data-testid="create-node"
      onClick={(e) => e.stopPropagation()}
    >
      {dirty ? (
        <>
          <div className="create-change-text">{changeText(records, t)}</div>
          <CommitButton />
        </>
      ) : (
        <>
          <div className="create-no-changes">{t("No changes to folder")}</div>
          {alone && project && (
            <div className="create-hint">
              {t("Modify at")} <ShortPath path={project.location} />
              {t("Modify the file")}
            </div>
          )}
        </>
      )}
    </div>
  );
}
