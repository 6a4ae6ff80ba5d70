import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../components/Modal";
import { Tip } from "../../components/Tip";
import type { Project } from "../../projects/types";
import { EntryGrid } from "./Controls";
import { IgnoreEditor } from "./IgnoreEditor";
import {
  BUILT_IN_IGNORES,
  readGlobalList,
  readProjectMap,
  saveGlobalList,
  saveProjectList,
  type IgnoreKind,
} from "./ignoreLists";

/** An information icon whose tooltip shows a heading and a list in rows of four. */
export function InfoTip(props: { heading: string; entries: string[] }) {
  const { t } = useTranslation();
  return (
    <Tip
      content={
        <div className="ignore-tip">
          <div>{props.heading}</div>
          <EntryGrid entries={props.entries} none={t("None")} />
        </div>
      }
    >
      <span className="info-icon" aria-label={props.heading}>
        i
      </span>
    </Tip>
  );
}

function Lines({ children }: { children: ReactNode }) {
  return <div className="ignore-description">{children}</div>;
}

/** A global list, read when shown, stored and pushed to every project on change. */
function GlobalEditor({ kind }: { kind: IgnoreKind }) {
  const [list, setList] = useState<string[]>([]);
  useEffect(() => {
    readGlobalList(kind).then(setList, () => undefined);
  }, [kind]);
  return (
    <IgnoreEditor
      kind={kind}
      list={list}
      onChange={(next) => {
        setList(next);
        saveGlobalList(kind, next).catch((e) => console.error("ignore list", e));
      }}
    />
  );
}

/** The "Manage" dialogs of the commit settings page. */
export function GlobalIgnoreDialog(props: { kind: IgnoreKind; onClose: () => void }) {
  const { t } = useTranslation();
  const types = props.kind === "fileTypes";
  return (
    <Modal open title={t(types ? "忽略文件" : "Ignored Folders")} onClose={props.onClose} width={512}>
      {types && <InfoTip heading={t("default ignored extensions")} entries={BUILT_IN_IGNORES} />}
      <Lines>
        <div>{t(types ? "Ignored File Types description" : "Ignored Folders description")}</div>
        <div>{t(types ? "Ignored File Types all project hint" : "Ignored Folders all project hint")}</div>
      </Lines>
      <GlobalEditor kind={props.kind} />
    </Modal>
  );
}

interface ProjectLists {
  global: Record<IgnoreKind, string[]>;
  maps: Record<IgnoreKind, Record<string, string[]>>;
}

async function readProjectLists(): Promise<ProjectLists> {
  const [gt, gf, mt, mf] = await Promise.all([
    readGlobalList("fileTypes"),
    readGlobalList("folders"),
    readProjectMap("fileTypes"),
    readProjectMap("folders"),
  ]);
  return { global: { fileTypes: gt, folders: gf }, maps: { fileTypes: mt, folders: mf } };
}

function ProjectSection(props: { kind: IgnoreKind; project: Project; lists: ProjectLists }) {
  const { t } = useTranslation();
  const { kind, project, lists } = props;
  const types = kind === "fileTypes";
  const [list, setList] = useState<string[]>(() => lists.maps[kind][project.id] ?? []);
  return (
    <section className="ignore-section" data-testid={`project-ignore-${kind}`}>
      <div className="ignore-section-title">
        <span>{t(types ? "Ignored File Types" : "Ignored Folders")}</span>
        {types ? (
          <InfoTip heading={t("default ignored extensions")} entries={BUILT_IN_IGNORES} />
        ) : (
          <InfoTip heading={t("global ignored folders")} entries={lists.global.folders} />
        )}
      </div>
      {types && (
        <div className="ignore-global">
          <div>{t("global ignored extensions")}</div>
          <EntryGrid entries={lists.global.fileTypes} none={t("None")} />
        </div>
      )}
      <Lines>
        <div>{t(types ? "Ignored File Types description" : "Ignored Folders description")}</div>
        <div>{t(types ? "Ignored File Types current project hint" : "Ignored Folders current project hint")}</div>
      </Lines>
      <IgnoreEditor
        kind={kind}
        list={list}
        onChange={(next) => {
          setList(next);
          saveProjectList(kind, project, lists.maps[kind], next).catch((e) => console.error("ignore list", e));
        }}
      />
    </section>
  );
}

/** The project menu's "Ignore Files": the project's own lists beside the global ones. */
export function ProjectIgnoreDialog(props: { project: Project; onClose: () => void }) {
  const { t } = useTranslation();
  const [lists, setLists] = useState<ProjectLists | null>(null);
  useEffect(() => {
    readProjectLists().then(setLists, (e) => console.error("ignore lists", e));
  }, [props.project.id]);
  return (
    <Modal open title={t("Ignore Files")} onClose={props.onClose} width={512}>
      {lists && (
        <>
          <ProjectSection kind="fileTypes" project={props.project} lists={lists} />
          <ProjectSection kind="folders" project={props.project} lists={lists} />
        </>
      )}
    </Modal>
  );
}
