import { useState } from "react";
import { useTranslation } from "react-i18next";
import * as Dialog from "@radix-ui/react-dialog";
import { CloseIcon } from "../../components/Icons";
import { GeneralPage } from "./GeneralPage";
import { ShortcutsPage } from "./ShortcutsPage";
import { AboutPage, CommitSettingsPage, ComparisonPage } from "./OtherPages";
import { ProjectIgnoreDialog } from "./IgnoreDialogs";
import { useSettingsDialog } from "./store";
import "./settings.css";

type PageKey = "general" | "shortcuts" | "commit" | "about" | "comparison";

const GROUPS: { label: string; items: { key: PageKey; label: string }[] }[] = [
  {
    label: "Settings",
    items: [
      { key: "general", label: "通用设置" },
      { key: "shortcuts", label: "快捷键" },
      { key: "commit", label: "存档设置" },
      { key: "about", label: "关于" },
    ],
  },
  { label: "Experimental features", items: [{ key: "comparison", label: "文件对比" }] },
];

function PageBody({ page }: { page: PageKey }) {
  switch (page) {
    case "general":
      return <GeneralPage />;
    case "shortcuts":
      return <ShortcutsPage />;
    case "commit":
      return <CommitSettingsPage />;
    case "about":
      return <AboutPage />;
    default:
      return <ComparisonPage />;
  }
}

/** The settings dialog; it opens on the general page each time. */
export function SettingsDialog() {
  const { t } = useTranslation();
  const open = useSettingsDialog((s) => s.open);
  const close = useSettingsDialog((s) => s.closeSettings);
  const [page, setPage] = useState<PageKey>("general");
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(o) => {
        if (o) return;
        close();
        setPage("general");
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content className="settings-dialog" aria-describedby={undefined} data-testid="settings-dialog">
          <Dialog.Title className="visually-hidden">{t("Settings")}</Dialog.Title>
          <nav className="settings-menu">
            {GROUPS.map((g) => (
              <div key={g.label} className="settings-menu-group">
                <div className="settings-menu-label">{t(g.label)}</div>
                {g.items.map((item) => (
                  <button
                    key={item.key}
                    type="button"
                    className={item.key === page ? "settings-menu-item selected" : "settings-menu-item"}
                    data-testid={`settings-menu-${item.key}`}
                    onClick={() => setPage(item.key)}
                  >
                    {t(item.label)}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div className="settings-content">
            <PageBody page={page} />
          </div>
          <Dialog.Close className="icon-button settings-close" aria-label="close">
            <CloseIcon size={16} />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The per-project ignore editor, opened from the project menu. */
export function ProjectIgnoreHost() {
  const project = useSettingsDialog((s) => s.ignoreProject);
  const close = useSettingsDialog((s) => s.closeProjectIgnore);
  if (!project) return null;
  return <ProjectIgnoreDialog project={project} onClose={close} />;
}
