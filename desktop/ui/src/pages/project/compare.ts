import i18n from "../../i18n";
import { invoke } from "../../services/command";

/** Opens a comparison window for two commits of a project. */
export async function openComparison(projectId: string, source: string, target: string): Promise<void> {
  const query = new URLSearchParams({ project_id: projectId, source, target });
  await invoke("plugin:window|create", {
    label: `compare-commit-${Date.now()}`,
    url: `/compare-commit?${query.toString()}`,
    title: i18n.t("Compare commits"),
    width: 900,
    minWidth: 900,
    minHeight: 400,
  });
}
