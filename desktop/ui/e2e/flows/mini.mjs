// The mini panel following the Finder's folder (a stand-in script runner answers for
// it): no folder, a folder to link, then a project to commit in.
import fs from "node:fs";
import path from "node:path";
import { expect, waitUntil, writeFiles } from "./setup.mjs";

export default async function miniFlow(s) {
  s.setFinderFolder("");
  const context = await s.newContext("en-US");
  const page = await s.openWindow(context, "/mini/simplified-project", "mini", { width: 320, height: 720 });
  const folder = path.join(s.dirs.work, "Loose");
  fs.mkdirSync(folder, { recursive: true });
  writeFiles(folder, { "draft.txt": "d\n" });

  await s.step("without a Finder folder the panel says so", async () => {
    await page.getByTestId("mini-no-folder").getByText("No folder detected").waitFor();
  });

  await s.step("a folder holding projects cannot be linked: the red line says why", async () => {
    const inner = path.join(s.dirs.work, "Holder", "Inner");
    fs.mkdirSync(inner, { recursive: true });
    await s.invoke("initialize_repository", { directory: inner, name: "Inner" });
    await s.emit("refresh_projects", {});
    s.setFinderFolder(path.join(s.dirs.work, "Holder"));
    await page.getByTestId("mini-not-linked").waitFor({ timeout: 5000 });
    await page.locator("#mini-create-project-button").click();
    const line = page.getByTestId("mini-create-message");
    await waitUntil(async () => (await line.innerText()).startsWith(`There are projects already linked with this path. The linked paths are "${inner}"`), "reason shown");
    expect(!(await s.invoke("get_projects")).some((p) => p.location === path.join(s.dirs.work, "Holder")), "nothing registered");
  });

  await s.step("a folder of no project offers to link it; the button creates the project", async () => {
    s.setFinderFolder(folder);
    const notLinked = page.getByTestId("mini-not-linked");
    await notLinked.locator(`[title="${folder}"]`).waitFor({ timeout: 5000 });
    expect((await page.getByTestId("mini-create-message").count()) === 0 || (await page.getByTestId("mini-create-message").innerText()) === "", "the red line cleared with the folder change");
    expect((await notLinked.innerText()).includes("This folder is not linked to Velmorant"), await notLinked.innerText());
    await s.screenshot(page, "ui-mini-not-linked-en-US.png").catch(() => undefined);
    await page.locator("#mini-create-project-button").click();
    await waitUntil(async () => (await s.invoke("get_projects")).some((p) => p.location === folder), "project registered");
    expect(fs.existsSync(path.join(folder, ".drusk")), "repository made");
    await page.getByTestId("mini-title").getByText("Loose", { exact: true }).waitFor();
  });

  await s.step("committing from the panel records the folder", async () => {
    const button = page.getByTestId("mini-commit-button");
    await button.waitFor({ timeout: 10000 });
    await button.click();
    const area = page.getByTestId("mini-commit-input");
    await area.fill("From the mini panel");
    await area.press("Enter");
    await page.getByTestId("mini-commit-card").filter({ hasText: "From the mini panel" }).waitFor();
    const commits = await s.commits(folder);
    expect(commits.length === 1 && commits[0].message === "From the mini panel", "commit in the repository");
    await page.getByText("No changes to folder").waitFor();
    await s.screenshot(page, "ui-mini-project-en-US.png").catch(() => undefined);
  });

  await s.step("a subfolder of the project is detected as the project; switching rewrites the folder", async () => {
    fs.mkdirSync(path.join(folder, "sub"), { recursive: true });
    s.setFinderFolder(path.join(folder, "sub"));
    await s.commitFiles(folder, { "draft.txt": "second\n" }, "Second from outside");
    await s.emit("on_window_show", null, "mini");
    // The panel asks the Finder once a second.
    await page.waitForTimeout(1500);
    const card = page.getByTestId("mini-commit-card").filter({ hasText: "From the mini panel" });
    await page.getByTestId("mini-commit-card").filter({ hasText: "Second from outside" }).waitFor();
    expect((await page.getByTestId("mini-title").innerText()) === "Loose", "still the project");
    await card.hover();
    await card.getByTestId("mini-switch").click();
    await page.getByText("Switch commit successful").first().waitFor();
    const first = (await s.commits(folder)).find((c) => c.message === "From the mini panel");
    await waitUntil(async () => (await s.activeCommit(folder)) === first.hash, "active commit moved");
    expect(fs.readFileSync(path.join(folder, "draft.txt"), "utf8") === "d\n", "the folder holds the first version again");
  });

  await s.step("change_router shows another project until the Finder's folder changes", async () => {
    const other = (await s.invoke("get_projects")).find((p) => p.name === "Inner");
    await s.emit("change_router", other.id, "mini");
    await page.getByTestId("mini-title").getByText("Inner", { exact: true }).waitFor();
    // A folder the panel has not seen yet, whatever its last poll saw.
    fs.mkdirSync(path.join(folder, "deeper"), { recursive: true });
    s.setFinderFolder(path.join(folder, "deeper"));
    await page.getByTestId("mini-title").getByText("Loose", { exact: true }).waitFor();
  });

  await s.step("the entry bar marks a folder with changes; its click expands; Full Mode and the cross switch modes", async () => {
    const entry = await s.openWindow(context, "/entry", "entry", { width: 40, height: 160 });
    writeFiles(folder, { "draft.txt": "changed in the finder\n" });
    await entry.getByTestId("entry-changes").waitFor({ timeout: 10000 });
    expect((await entry.getByTestId("entry-bar").getAttribute("class")).includes("linked"), "coloured as linked");
    await s.screenshot(entry, "ui-entry-bar.png").catch(() => undefined);
    await entry.getByTestId("entry-expand").click();
    const visible = (label) => s.invoke("plugin:window|is_visible", { label }).catch(() => false);
    await waitUntil(async () => (await visible("mini")) === true && (await visible("entry")) === false, "expanded");
    await page.getByTestId("mini-close").click();
    await waitUntil(async () => (await visible("mini")) === false && (await visible("entry")) === true, "collapsed");
    await page.getByTestId("mini-full-mode").click();
    await waitUntil(() => visible("main"), "main mode");
    await entry.getByTestId("entry-menu").click();
    await entry.getByTestId("entry-main").waitFor();
    await entry.getByTestId("entry-quit").waitFor();
    s.current = page;
    await entry.close();
  });

  await s.step("pinned, the panel stays after losing the focus; unpinned, it collapses", async () => {
    const visible = (label) => s.invoke("plugin:window|is_visible", { label }).catch(() => false);
    await s.invoke("switch_to_mini_mode", { expanded: true });
    await waitUntil(async () => (await visible("mini")) === true && !(await s.invoke("plugin:window|list")).includes("main"), "expanded, no main window");
    expect((await page.getByTestId("mini-pin").getAttribute("aria-pressed")) === "true", "pinned at start");
    await s.emit("window_blur", null, "mini");
    await page.waitForTimeout(1200);
    expect((await visible("mini")) === true, "a pinned panel stays");
    await page.getByTestId("mini-pin").click();
    await s.emit("window_blur", null, "mini");
    await waitUntil(async () => (await visible("mini")) === false && (await visible("entry")) === true, "collapsed 700 ms after the blur");
    await page.getByTestId("mini-pin").click();
    await s.invoke("switch_to_main_mode", {});
    await waitUntil(() => visible("main"), "main window back");
  });

  await s.step(
    "the assistant pop-over sits 11 px right of the button's right edge and is not cut off",
    async () => {
      await page.locator("#ai-chat-button").click();
      const box = page.getByTestId("assistant-box");
      await box.waitFor();
      const b = await box.boundingBox();
      const btn = await page.locator("#ai-chat-button").boundingBox();
      expect(Math.round(b.x + b.width - (btn.x + btn.width)) === 11, `right edge offset ${b.x + b.width - (btn.x + btn.width)}`);
      expect(b.x >= 0, `left edge inside the window: ${b.x}`);
    },
  );
  s.setFinderFolder(null);
  return context;
}
