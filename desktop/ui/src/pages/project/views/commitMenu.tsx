import type { ComponentType, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import * as ContextMenu from "@radix-ui/react-context-menu";
import { openWithDefault } from "../../../services/tools";
import { useCommitDialogs } from "../commitDialogs";
import { useProjectState } from "../state";
import type { CommitRecord } from "../types";

export function openProjectFolder(): void {
  const p = useProjectState.getState().project;
  if (p) openWithDefault(p.location).catch((e) => console.error("open", e));
}

// The items of a row's menu button and of the right-click menus.
type MenuItem = ComponentType<{
  className: string;
  title?: string;
  "data-testid": string;
  onSelect: () => void;
  children: ReactNode;
}>;

/** "Delete" (faded and inert when the commit may not be deleted) and "Export". */
export function CommitMenuItems({ c, canDelete, Item }: { c: CommitRecord; canDelete: boolean; Item: MenuItem }) {
  const { t } = useTranslation();
  const { openDelete, openExport } = useCommitDialogs();
  return (
    <>
      <Item
        className={canDelete ? "menu-item" : "menu-item faded"}
        title={canDelete ? undefined : t("undeletable：currently a working commit or has more than 1 child node")}
        data-testid="menu-delete"
        onSelect={() => canDelete && openDelete(c)}
      >
        {t("Delete")}
      </Item>
      <Item className="menu-item" data-testid="menu-export" onSelect={() => openExport(c)}>
        {t("Export")}
      </Item>
    </>
  );
}

/** A commit's right-click menu (graph node and timeline row). */
export function CommitContextMenu({ c, canDelete }: { c: CommitRecord; canDelete: boolean }) {
  return (
    <ContextMenu.Portal>
      <ContextMenu.Content className="menu" onClick={(e) => e.stopPropagation()}>
        <CommitMenuItems c={c} canDelete={canDelete} Item={ContextMenu.Item} />
      </ContextMenu.Content>
    </ContextMenu.Portal>
  );
}

/** Whether a commit still shows the same, so its node or row need not be drawn again. */
export function sameCommitShown(a: CommitRecord, b: CommitRecord): boolean {
  return (
    a.hash === b.hash &&
    a.message === b.message &&
    a.time === b.time &&
    (a.mark?.name ?? null) === (b.mark?.name ?? null)
  );
}
