import i18n from "../../i18n";
import { invoke } from "../../services/command";
import { exists } from "../../services/shell";
import { platform } from "../../services/platform";
import { runTool } from "../../services/tools";
import { settingsRead } from "../../services/settings";

/** Name of the read-only copy of a stored file version. */
export function tempCopyName(message: string, commitId: string, fileName: string): string {
  return `${message.slice(0, 10)}-${commitId.slice(0, 5)}-${fileName}`;
}

/** Hands two files to the external comparison tool. */
export async function runComparisonTool(left: string, right: string): Promise<void> {
  if (platform() === "windows") {
    const exe = (await settingsRead<string>("file_comparison_executable_path")) ?? "";
    if (!exe || !(await exists(exe))) throw i18n.t("未找到可执行文件：") + exe;
    await invoke("excute_command_line_async", { command: exe, args: [left, right] });
    return;
  }
  await runTool("bcompare", [left, right]);
}

/** Compares a changed file of the folder with its version in the active commit. */
export async function launchComparison(opts: {
  activeMessage: string;
  activeCommit: string;
  fileName: string;
  objectPath: string;
  workFile: string;
}): Promise<void> {
  const copy = await invoke<string>("create_temp_file", {
    tempFileName: tempCopyName(opts.activeMessage, opts.activeCommit, opts.fileName),
    objectPath: opts.objectPath,
  });
  await runComparisonTool(copy, opts.workFile);
}
