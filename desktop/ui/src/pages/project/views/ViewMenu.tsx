import { useRef } from "react";
import { useTranslation } from "react-i18next";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { ChevronDownIcon } from "../../../components/Icons";
import { useCommitsTable, type ViewType } from "../state";

/** The header's "View" menu: timeline or relationship view, stored at once. */
export function ViewMenu() {
  const { t } = useTranslation();
  const viewType = useCommitsTable((s) => s.viewType);
  const setViewType = useCommitsTable((s) => s.setViewType);
  // A choice made with the mouse leaves no focus ring on the button; the keyboard's does.
  const byPointer = useRef(false);
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <button className="button ghost" data-testid="view-menu">
          <span>{t("View")}</span>
          <ChevronDownIcon size={14} />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="menu"
          align="end"
          sideOffset={4}
          onPointerDown={() => (byPointer.current = true)}
          onCloseAutoFocus={(e) => {
            if (byPointer.current) e.preventDefault();
            byPointer.current = false;
          }}
        >
          <DropdownMenu.RadioGroup value={viewType} onValueChange={(v) => setViewType(v as ViewType)}>
            <DropdownMenu.RadioItem className="menu-item view-choice" value="timeline" data-testid="view-timeline">
              <span className="view-check">{viewType === "timeline" ? "✓" : ""}</span>
              {t("Timing view")}
            </DropdownMenu.RadioItem>
            <DropdownMenu.RadioItem className="menu-item view-choice" value="logicMap" data-testid="view-logicMap">
              <span className="view-check">{viewType === "logicMap" ? "✓" : ""}</span>
              {t("Relationship view")}
            </DropdownMenu.RadioItem>
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
