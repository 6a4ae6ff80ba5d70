import i18n from "../../i18n";
import { showToast } from "../../components/toast";
import { refreshProjectsEverywhere } from "../../projects/operations";

/** What follows a creation or relink: every list reloads, then the toast. */
export function createDoneHandler(toastKey: string) {
  return () => {
    refreshProjectsEverywhere();
    showToast({ title: i18n.t(toastKey) });
  };
}
