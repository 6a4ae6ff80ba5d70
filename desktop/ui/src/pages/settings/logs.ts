import { invoke } from "../../services/command";
import { homeDir } from "../../services/shell";
import { join } from "../../services/path";
import { formatDate } from "../../utils/format";

export const LOG_LEVELS = ["error", "warn", "info", "debug", "trace"] as const;

/** The proposed export target: the downloads folder, "logs-" and the local time. */
export function logExportName(downloads: string, now: Date = new Date()): string {
  return join(downloads, `logs-${formatDate(now, "yyyymmdd-HHMMss")}`);
}

// The shell names no downloads folder of its own: the one in the home folder.
async function downloadsDir(): Promise<string> {
  return join(await homeDir(), "Downloads");
}

export type LogExportOutcome = "saved" | "cancelled";

/** Copies the log folder where the user chooses; rejects on any failure. */
export async function exportLogs(): Promise<LogExportOutcome> {
  const logDir = await invoke<string>("get_log_dir");
  const target = await invoke<string | null>("plugin:dialog|save", {
    title: "",
    defaultPath: logExportName(await downloadsDir()),
  });
  if (!target) return "cancelled";
  await invoke("copy_dir", { sourcePath: logDir, targetPath: target });
  return "saved";
}

/** Opens the log folder so the user deletes logs there. */
export async function openLogFolder(): Promise<void> {
  const logDir = await invoke<string>("get_log_dir");
  await invoke("open", { path: logDir });
}
