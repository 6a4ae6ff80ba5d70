// The settings dialog, page by page, and the per-project ignore editor; each choice is
// checked in the stored settings or in the back end.
import fs from "node:fs";
import path from "node:path";
import { expect, openProject, toast, waitUntil, writeFiles } from "./setup.mjs";

/** One key press with its modifiers already held, without the separate presses of
 *  the modifiers themselves (those are the recorder's own case below). */
const combo = (input, init) =>
  input.evaluate((el, i) => el.dispatchEvent(new KeyboardEvent("keydown", { ...i, bubbles: true, cancelable: true })), init);

export default async function settingsFlow(s) {
  const project = await s.project("Tuned", { "keep.txt": "k\n" });
  const dir = project.location;
  await s.commitFiles(dir, {}, "start");
  const context = await s.newContext("en-US");
  const page = await s.openWindow(context, "/");
  await openProject(s, page, project);
  const dialog = page.getByTestId("settings-dialog");
  const menu = (key) => page.getByTestId(`settings-menu-${key}`);
  const status = page.getByTestId("status-left");

  await s.step("the dialog opens on General Settings with the side menu", async () => {
    await page.getByTestId("settings-button").click();
    await page.getByTestId("settings-general").waitFor();
    const items = await dialog.locator(".settings-menu").innerText();
    for (const text of ["Settings", "General Settings", "Shortcuts", "Commit settings", "About", "Experimental features", "File Comparison"])
      expect(items.includes(text), `menu holds ${text}: ${items}`);
    expect((await menu("general").getAttribute("class")).includes("selected"), "General Settings selected");
  });

  await s.step("choosing 简体中文 switches the page at once and stores the language", async () => {
    await page.getByTestId("language-select").selectOption("zh-CN");
    await menu("general").getByText("通用设置", { exact: true }).waitFor();
    await waitUntil(async () => (await s.setting("language")) === "zh-CN", "language stored");
    await page.locator(".app-header").getByText("视图").waitFor();
    await s.screenshot(page, "ui-settings-general-zh-CN.png");
  });

  await s.step("zh-CN: the group label Experimental features is translated", async () => {
    const labels = await dialog.locator(".settings-menu-label").allInnerTexts();
    expect(!labels.includes("Experimental features"), `labels: ${labels}`);
  });

  await s.step("back to English; the closing behaviour and log level are stored", async () => {
    await page.getByTestId("language-select").selectOption("en-US");
    await menu("general").getByText("General Settings", { exact: true }).waitFor();
    await page.getByTestId("closing-select").selectOption("exits_app");
    await waitUntil(async () => (await s.setting("closing_method")) === "exits_app", "closing_method stored");
    await page.getByTestId("log-level-select").selectOption("debug");
    await waitUntil(async () => (await s.invoke("get_log_level")) === "debug", "log level set in the back end");
    await s.screenshot(page, "ui-settings-general-en-US.png");
  });

  await s.step("exporting the logs copies the log folder to the chosen place", async () => {
    const target = path.join(s.dirs.root, "logs-copy");
    await s.dialog(target);
    await page.getByTestId("log-export").click();
    await toast(page, "Log saved successfully");
    const logDir = await s.invoke("get_log_dir");
    const names = fs.readdirSync(logDir);
    expect(fs.existsSync(target) && names.every((n) => fs.existsSync(path.join(target, n))), `log files copied: ${names}`);
    await page.getByTestId("log-delete").click();
    await waitUntil(() => s.opened().includes(logDir), "the log folder was opened for deleting");
  });

  await s.step("the shortcut recorder stores a new combination, keeps it for a lone key, and the cross clears it", async () => {
    await menu("shortcuts").click();
    const commit = page.getByTestId("shortcut-create_commit");
    await commit.waitFor();
    expect((await commit.inputValue()) === "Ctrl+Shift+S", `stored default: ${await commit.inputValue()}`);
    const placeholder = await commit.getAttribute("placeholder");
    expect(placeholder === "Press the shortcut key combination on the keyboard, eg. Ctrl+Shift+A", `placeholder: ${placeholder}`);
    await commit.click();
    await combo(commit, { ctrlKey: true, shiftKey: true, key: "J", code: "KeyJ" });
    await waitUntil(async () => (await s.setting("shortcuts"))?.create_commit === "Ctrl+Shift+J", "stored Ctrl+Shift+J");
    expect((await commit.inputValue()) === "Ctrl+Shift+J", "shown");
    // A key without a modifier, or a modifier alone, is not an accelerator yet: the old
    // value stays (the recorder keeps it until a whole, valid, free one is pressed).
    await commit.click();
    await page.keyboard.press("KeyS");
    await page.keyboard.press("Shift");
    await page.waitForTimeout(300);
    expect((await s.setting("shortcuts"))?.create_commit === "Ctrl+Shift+J", "a key alone or Shift alone keeps the old value");
    expect((await commit.inputValue()) === "Ctrl+Shift+J", "still shown");
    await combo(commit, { ctrlKey: true, shiftKey: true, key: "L", code: "KeyL" });
    await waitUntil(async () => (await s.setting("shortcuts"))?.create_commit === "Ctrl+Shift+L", "stored Ctrl+Shift+L");
    await page.getByTestId("shortcut-clear-create_commit").click();
    await waitUntil(async () => (await s.setting("shortcuts"))?.create_commit === "", "the cross clears it");
    expect(await commit.evaluate((el) => el === document.activeElement), "the cleared input has the focus");
  });

  await s.step(
    "recording another action's combination shows the in-use text and keeps the old value",
    async () => {
      const commit = page.getByTestId("shortcut-create_commit");
      await commit.click();
      await page.keyboard.press("Control+Shift+KeyM");
      await waitUntil(async () => (await s.setting("shortcuts"))?.create_commit === "Ctrl+Shift+M", "stored Ctrl+Shift+M");
      await commit.click();
      await page.keyboard.press("Control+KeyK");
      await page.getByTestId("shortcut-error-create_commit").getByText("快捷键已被占用").waitFor({ timeout: 3000 });
      const stored = (await s.setting("shortcuts"))?.create_commit;
      expect(stored === "Ctrl+Shift+M", `the old value kept: ${JSON.stringify(stored)}`);
    },
  );

  await s.step("commit settings: each switch stores its setting", async () => {
    await menu("commit").click();
    for (const key of ["auto_commit_when_switching", "auto_commit_when_using_shortcut_keys"]) {
      const sw = page.getByTestId(`switch-${key}`);
      await sw.click();
      await waitUntil(async () => (await s.setting(key)) === true, `${key} on`);
      await waitUntil(async () => (await sw.getAttribute("aria-checked")) === "true", "shown on");
      await sw.click();
      await waitUntil(async () => (await s.setting(key)) === false, `${key} off`);
    }
  });

  await s.step("global ignored file types: refusals, then an accepted type the back end stops tracking", async () => {
    await page.getByTestId("manage-fileTypes").click();
    const input = page.getByTestId("ignore-input-fileTypes");
    await input.fill(".tmp");
    await input.press("Enter");
    await page.locator(".ignore-entry", { hasText: ".tmp" }).waitFor();
    const cases = [
      [".TMP", ".TMP already added"],
      [".tMp", ".tMp already added"],
      ["tmp", "Invalid input extension, please type an extension, starting with a dot, e.g. '.tmp'"],
    ];
    for (const [text, message] of cases) {
      await input.fill(text);
      await input.press("Enter");
      await toast(page, message);
      expect((await input.inputValue()) === "", "input emptied");
    }
    await input.fill(".psd");
    await input.press("Enter");
    await waitUntil(async () => JSON.stringify(await s.setting("ignored_file_types")) === JSON.stringify([".tmp", ".psd"]), "list stored");
    await input.fill("x".repeat(25));
    expect((await input.inputValue()).length === 20, "at most 20 characters typed");
    await page.keyboard.press("Escape");
    await menu("commit").waitFor();
    // The pushed rules reach the repository: an ignored type is no change.
    writeFiles(dir, { "poster.psd": "layers\n" });
    await waitUntil(async () => (await s.invoke("need_commit", { directory: dir }))[0] === false, "a .psd file is not a change of the folder");
    writeFiles(dir, { "poster.psd": null });
  });

  await s.step("global ignored folders accept a plain folder name", async () => {
    await page.getByTestId("manage-folders").click();
    const input = page.getByTestId("ignore-input-folders");
    await input.fill("node_modules");
    await input.press("Enter");
    await waitUntil(async () => JSON.stringify(await s.setting("ignored_folders")) === JSON.stringify(["node_modules"]), "stored");
    await page.keyboard.press("Escape");
    writeFiles(dir, { "node_modules/lib.js": "x\n" });
    await waitUntil(async () => (await s.invoke("need_commit", { directory: dir }))[0] === false, "files in node_modules are no change");
  });

  await s.step("About shows the version; File Comparison stays off without the tool and turns on with it", async () => {
    await menu("about").click();
    const version = await s.invoke("plugin:app|version");
    await waitUntil(async () => (await page.getByTestId("about-version").innerText()).includes(`Velmorant ${version}`), "version line");
    await menu("comparison").click();
    const sw = page.getByTestId("switch-enable_file_comparison");
    await sw.click();
    await toast(page, "Please go to the Beyond Compare 5 menu and run Install Command Line Tools before enabling.");
    expect((await sw.getAttribute("aria-checked")) === "false" && (await s.setting("enable_file_comparison")) !== true, "stays off");
    const tool = path.join(s.dirs.root, "bin", "bcompare");
    fs.writeFileSync(tool, "#!/bin/sh\nexit 0\n");
    fs.chmodSync(tool, 0o755);
    await sw.click();
    await waitUntil(async () => (await s.setting("enable_file_comparison")) === true, "stored on");
    await sw.click();
    await waitUntil(async () => (await s.setting("enable_file_comparison")) === false, "stored off");
    fs.rmSync(tool);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  await s.step("the project menu's Ignore Files edits this project's list only", async () => {
    await page.getByTestId("project-menu").click();
    await page.getByTestId("project-menu-ignore").click();
    const section = page.getByTestId("project-ignore-fileTypes");
    await section.waitFor();
    const input = section.locator("input");
    await input.fill(".raw");
    await input.press("Enter");
    await waitUntil(async () => JSON.stringify((await s.setting("project_ignored_file_types"))?.[project.id]) === JSON.stringify([".raw"]), "project list stored");
    expect(JSON.stringify(await s.setting("ignored_file_types")) === JSON.stringify([".tmp", ".psd"]), "global list unchanged");
    await page.keyboard.press("Escape");
    writeFiles(dir, { "photo.raw": "r\n" });
    await waitUntil(async () => (await s.invoke("need_commit", { directory: dir }))[0] === false, "a .raw file is no change of this project");
    writeFiles(dir, { "photo.raw": null });
    await waitUntil(async () => (await status.innerText()).includes("No changes to folder"), "clean");
  });

  await s.step("the project row's context menu opens the ignore editor", async () => {
    await page.getByTestId("back-to-list").click();
    await page.waitForURL((u) => u.pathname === "/");
    await page.locator(`.project-row[data-project-id="${project.id}"]`).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Ignore Files", exact: true }).click();
    await page.getByTestId("project-ignore-fileTypes").waitFor({ timeout: 3000 });
    await page.keyboard.press("Escape");
  });
  await s.setSetting("closing_method", null);
  return context;
}
