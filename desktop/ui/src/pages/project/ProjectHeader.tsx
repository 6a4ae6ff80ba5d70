import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Tip } from "../../components/Tip";
import { ChevronDownIcon, ArrowLeftIcon, CompareIcon, SidebarIcon } from "../../components/Icons";
import { useDialogs } from "../../store/dialogs";
import { useSettingsDialog } from "../settings/store";
import { removalTextsFromMenu } from "../projects/ProjectRow";
import { openWithDefault } from "../../services/tools";
import { useSetting } from "../../services/settings";
import { platform } from "../../services/platform";
import { shortcutDisplay } from "../../utils/format";
import { useCommitsTable, useProjectLayout, useProjectState } from "./state";
import type { Shortcuts } from "../../services/settings";

/** Back button, project name and project menu. */
export function ProjectHeaderLeft() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const project = useProjectState((s) => s.project);
  const { openRename, openRemove } = useDialogs();
  const openProjectIgnore = useSettingsDialog((s) => s.openProjectIgnore);
  const nameRef = useRef<HTMLButtonElement>(null);
  const [truncated, setTruncated] = useState(false);

  useEffect(() => {
    const el = nameRef.current;
    if (el) setTruncated(el.scrollWidth > el.clientWidth);
  }, [project?.name]);

  return (
    <div className="project-header-left">
      <Tip content={t("Back to Project List")}>
        <button
          className="icon-button"
          data-testid="back-to-list"
          aria-label={t("Back to Project List")}
          onClick={() => navigate("/")}
        >
          <ArrowLeftIcon size={16} />
        </button>
      </Tip>
      {project && (
        <>
          <Tip content={truncated ? project.name : null}>
            <button
              ref={nameRef}
              className="project-name"
              data-testid="project-title"
              onClick={() => openWithDefault(project.location).catch((e) => console.error("open", e))}
            >
              {project.name}
            </button>
          </Tip>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger asChild>
              <button className="icon-button small" data-testid="project-menu">
                <ChevronDownIcon size={14} />
              </button>
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="menu" align="start" sideOffset={4}>
                <DropdownMenu.Item className="menu-item" onSelect={() => openRename(project)}>
                  {t("Rename Project")}
                </DropdownMenu.Item>
                <DropdownMenu.Item
                  className="menu-item"
                  data-testid="project-menu-ignore"
                  onSelect={() => openProjectIgnore(project)}
                >
                  {t("Ignore Files")}
                </DropdownMenu.Item>
                <DropdownMenu.Separator className="menu-separator" />
                <DropdownMenu.Item
                  className="menu-item danger"
                  data-testid="project-menu-remove"
                  onSelect={() => openRemove(project, removalTextsFromMenu())}
                >
                  {t("Remove Project")}
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </>
      )}
    </div>
  );
}

export function SidebarButton() {
  const { t } = useTranslation();
  const expanded = useProjectLayout((s) => s.sidebarExpanded);
  const toggle = useProjectLayout((s) => s.toggleSidebar);
  return (
    <Tip content={expanded ? t("Collapse") : t("Expand")}>
      <button
        className={expanded ? "icon-button pressed" : "icon-button"}
        data-testid="sidebar-button"
        aria-label={expanded ? t("Collapse") : t("Expand")}
        onClick={toggle}
      >
        <SidebarIcon size={16} />
      </button>
    </Tip>
  );
}

/** Left status cell: the folder's state, or on the list the create shortcut. */
export function StatusLeftCell({ projectOpen }: { projectOpen: boolean }) {
  const { t } = useTranslation();
  const dirty = useProjectState((s) => s.dirty);
  const [shortcuts] = useSetting<Shortcuts>("shortcuts");
  if (!projectOpen) {
    const accel = shortcuts?.create_project ?? "";
    return (
      <span className="status-text" data-testid="status-left">
        {accel && <span className="status-shortcut">{shortcutDisplay(accel)}</span>} {t("Create Project")}
      </span>
    );
  }
  return (
    <span className="status-text" data-testid="status-left">
      {dirty && <span className="status-dot" />}
      {dirty ? t("Changes to folder") : t("No changes to folder")}
    </span>
  );
}

/** Middle status cell: with one commit selected, the hint for picking a second one. */
export function StatusMiddleCell() {
  const { t } = useTranslation();
  const count = useCommitsTable((s) => s.selected.length);
  if (count !== 1) return null;
  return (
    <span className="status-text" data-testid="status-middle">
      <CompareIcon size={12} />
      <span>{platform() === "macos" ? "Command" : "Ctrl"} +</span>
      <span>{t("2nd commit")}</span>
    </span>
  );
}
