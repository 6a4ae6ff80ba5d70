import { useState } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import * as ContextMenu from "@radix-ui/react-context-menu";
import { Highlight } from "../../components/Highlight";
import { PathDisplay } from "../../components/PathDisplay";
import { WarningIcon } from "../../components/Icons";
import { dateDisplay } from "../../utils/format";
import { useDialogs, type RemoveDialogTexts } from "../../store/dialogs";
import { useSettingsDialog } from "../settings/store";
import type { Project } from "../../projects/types";
import { ProjectCover } from "./ProjectCover";
import { TagCell } from "./TagMenu";
import { createDoneHandler } from "./createDone";
import i18n from "../../i18n";

export function removalTextsFromMenu(): RemoveDialogTexts {
  return {
    title: i18n.t("Confirm Removal?"),
    description: i18n.t("The folder will not be removed, but commits will be cleared."),
    confirm: i18n.t("Confirm"),
    success: i18n.t("Remove project successful"),
  };
}

function MissingRow({ project, searchText }: { project: Project; searchText: string }) {
  const { t } = useTranslation();
  const { openCreate, openRemove } = useDialogs();
  return (
    <div className="project-row missing" role="listitem" data-project-id={project.id}>
      <ProjectCover project={project} editable={false} />
      <div className="row-main">
        <div className="row-name">
          <Highlight text={project.name} keyword={searchText} />
        </div>
        <PathDisplay path={project.location} exists={false} />
      </div>
      <div className="missing-actions">
        <WarningIcon size={14} className="warning-icon" />
        <span>{t("The project path has been moved or renamed,")}</span>
        <button
          className="link"
          onClick={() =>
            openCreate({
              title: t("Re-link Project"),
              presetName: project.name,
              relinkId: project.id,
              onDone: createDoneHandler("Project re-linked successfully"),
            })
          }
        >
          {t("re-link")}
        </button>
        <span>{t("or")}</span>
        <button
          className="link danger"
          onClick={() =>
            openRemove(project, {
              title: t("Confirm remove project?"),
              description: t(
                "This project will be removed from the project list, but the original folder and history will not be affected.",
              ),
              confirm: t("Confirm remove"),
              success: t("Project removed successfully"),
            })
          }
        >
          {t("remove the project")}
        </button>
      </div>
    </div>
  );
}

export function ProjectRow({ project, searchText }: { project: Project; searchText: string }) {
  const { t, i18n: i18nInstance } = useTranslation();
  const navigate = useNavigate();
  const { openRename, openRemove } = useDialogs();
  const openProjectIgnore = useSettingsDialog((s) => s.openProjectIgnore);
  const [menuOpen, setMenuOpen] = useState(false);
  const [tagMenuOpen, setTagMenuOpen] = useState(false);

  if (!project.location_existing) return <MissingRow project={project} searchText={searchText} />;

  const time = project.last_modified
    ? dateDisplay(project.last_modified * 1000, undefined, i18nInstance.language)
    : "";

  return (
    <ContextMenu.Root onOpenChange={setMenuOpen}>
      <ContextMenu.Trigger asChild>
        <div
          className={menuOpen || tagMenuOpen ? "project-row hovered" : "project-row"}
          role="listitem"
          data-project-id={project.id}
          onClick={() => navigate(`/project/${project.id}`)}
        >
          <ProjectCover project={project} editable />
          <div className="row-main">
            <div className="row-name">
              <Highlight text={project.name} keyword={searchText} />
            </div>
            <PathDisplay path={project.location} />
          </div>
          <TagCell project={project} open={tagMenuOpen} onOpenChange={setTagMenuOpen} />
          <div className="row-time">{time}</div>
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu" onClick={(e) => e.stopPropagation()}>
          <ContextMenu.Item className="menu-item" onSelect={() => openRename(project)}>
            {t("Rename Project")}
          </ContextMenu.Item>
          <ContextMenu.Item className="menu-item" onSelect={() => openProjectIgnore(project)}>
            {t("Ignore Files")}
          </ContextMenu.Item>
          <ContextMenu.Separator className="menu-separator" />
          <ContextMenu.Item
            className="menu-item danger"
            onSelect={() => openRemove(project, removalTextsFromMenu())}
          >
            {t("Remove Project")}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
