import { toast } from "sonner";
import { useTranslation } from "react-i18next";
import i18n from "../../i18n";
import { CheckboxLine } from "../../components/ChoiceLine";
import { notice, showToast } from "../../components/toast";
import { settingsWrite, useSetting } from "../../services/settings";

const AUTO_COMMIT_WHEN_SWITCHING = "auto_commit_when_switching";

/** The checkbox in the "create commit first" toast: shows and writes the setting. */
function AutoCommitCheckbox() {
  const { t } = useTranslation();
  const [value] = useSetting<boolean>(AUTO_COMMIT_WHEN_SWITCHING);
  return (
    <CheckboxLine
      checked={value === true}
      onChange={(on) => {
        settingsWrite(AUTO_COMMIT_WHEN_SWITCHING, on).catch((e) => console.error(e));
      }}
      testId="auto-commit-checkbox"
      className="toast-checkbox"
    >
      <span>{t("Auto-commit in the future (can be turned off in system settings)")}</span>
    </CheckboxLine>
  );
}

const t = (key: string) => i18n.t(key);

/** The folder has changes, so the action does not start. */
export function folderChangedNotice(mini: boolean, withCheckbox: boolean): void {
  const title = t("Changes to folder, create commit first");
  if (mini) {
    notice.error(title);
    return;
  }
  if (!withCheckbox) {
    showToast({ title, destructive: true });
    return;
  }
  toast.dismiss();
  toast.error(title, { description: <AutoCommitCheckbox />, duration: 5000, toasterId: "toasts" });
}

export function lockedNotice(mini: boolean): void {
  const title = t("A commit is being created or switched");
  if (mini) notice.error(title);
  else showToast({ title, destructive: true });
}

export function switchedNotice(mini: boolean, message: string): void {
  const title = t("Switch commit successful");
  if (mini) {
    toast(title, { toasterId: "notices", duration: 1000 });
    return;
  }
  toast.dismiss();
  toast(title, {
    description: t("Commit switched to:") + message,
    duration: 1600,
    toasterId: "toasts",
  });
}
