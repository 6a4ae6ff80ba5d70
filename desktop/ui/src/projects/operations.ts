import { invoke } from "../services/command";
import { emit } from "../services/events";
import { exists, removePath } from "../services/shell";
import { join } from "../services/path";
import { clearSearchHistory } from "../services/searchHistory";

export async function coverFile(id: string): Promise<string> {
  const folder = await invoke<string>("get_project_covers_folder");
  return join(folder, `${id}.png`);
}

/** Removes a project; its cover picture and commit-search history go with it. */
export async function removeProject(id: string, keepCommit: boolean): Promise<void> {
  await invoke("delete_project", { id, keepCommit });
  try {
    const cover = await coverFile(id);
    if (await exists(cover)) await removePath(cover);
  } catch (err) {
    console.error("remove cover", err);
  }
  clearSearchHistory(id).catch((err) => console.error("clear search history", err));
}

export function refreshProjectsEverywhere(): Promise<void> {
  return emit("refresh_projects", {}).catch((err) => console.error(err));
}
