// The project page: opening, committing from both views, switching, re-wording,
// deleting, marks, covers and export.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { writePng } from "../harness.mjs";
import { chooseView, expect, OUT, toast, waitUntil, writeFiles } from "./setup.mjs";

/** A named pipe in place of an archive: nothing is read until `read` asks for it. */
function slowArchive(file) {
  execFileSync("mkfifo", [file]);
  const chunks = [];
  let wanted = 0;
  let got = 0;
  let stream = null;
  let ended = null;
  const open = () => {
    stream = fs.createReadStream(file, { highWaterMark: 64 * 1024 });
    ended = new Promise((resolve, reject) => {
      stream.on("end", resolve);
      stream.on("error", reject);
    });
    stream.on("data", (c) => {
      chunks.push(c);
      got += c.length;
      if (got >= wanted) stream.pause();
    });
  };
  return {
    read(n) {
      wanted = got + n;
      if (!stream) open();
      else stream.resume();
    },
    async drain() {
      wanted = Infinity;
      stream.resume();
      await ended;
      return Buffer.concat(chunks);
    },
  };
}

const read = (dir, name) => fs.readFileSync(path.join(dir, name), "utf8");

/** The entries of a zip archive, after the archive passed its own integrity test. */
function zipEntries(file) {
  execFileSync("unzip", ["-tqq", file]);
  return execFileSync("zipinfo", ["-1", file], { encoding: "utf8" }).split("\n").filter(Boolean);
}

export default async function projectFlow(s) {
  const project = await s.project("Site", { "index.html": "<p>one</p>\n" });
  const dir = project.location;
  const context = await s.newContext("en-US");
  await context.addInitScript(() => {
    // Only the program's page: a framed page (the assistant's) may have no storage to read.
    if (window !== window.top) return;
    if (!localStorage.getItem("project_view_type")) localStorage.setItem("project_view_type", "timeline");
  });
  const page = await s.openWindow(context, "/");
  const status = page.getByTestId("status-left");
  const rowOf = (message) => page.getByTestId("commit-row").filter({ hasText: message });
  const editor = page.getByTestId("working-copy-editor").locator("textarea");

  await s.step("a click on the project's row opens its page", async () => {
    // Clicked where its path's tooltip shows, the pointer then kept still: the tooltip goes with the list.
    const pathTip = page.locator(".tooltip").filter({ hasText: dir });
    await page.locator(`.project-row[data-project-id="${project.id}"] .path-display`).hover();
    await pathTip.first().waitFor();
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForURL(new RegExp(`/project/${project.id}$`));
    await page.getByTestId("project-title").getByText("Site", { exact: true }).waitFor();
    await page.waitForTimeout(600);
    expect((await pathTip.count()) === 0, "the row's path tooltip is still drawn over the project page");
    await page.getByRole("button", { name: "Project List" }).waitFor({ state: "attached" }).catch(() => undefined);
    // A folder with files but no commit has changes; the timeline says there are none yet.
    await waitUntil(async () => (await status.innerText()).includes("Folder changed"), "status bar reads Folder changed");
    await page.getByText("No commits", { exact: true }).first().waitFor();
  });

  await s.step("commit from the timeline's working-copy row", async () => {
    await editor.waitFor();
    const placeholder = await editor.getAttribute("placeholder");
    expect(placeholder === "Added1, Enter description then ⏎ to commit", `placeholder: ${placeholder}`);
    await editor.fill("First page");
    await editor.press("Enter");
    await rowOf("First page").waitFor();
    const commits = await s.commits(dir);
    expect(commits.length === 1 && commits[0].message === "First page", `one commit in the repository: ${JSON.stringify(commits.map((c) => c.message))}`);
    expect(commits[0].author === "Velmorant", `author: ${commits[0].author}`);
    expect((await s.activeCommit(dir)) === commits[0].hash, "the new commit is active");
    await waitUntil(async () => (await status.innerText()).includes("No changes to folder"), "status bar reads No changes to folder");
    await page.getByTestId("working-copy-row").getByText("No changes to folder").waitFor();
  });

  await s.step("a changed file is seen by the folder watch and committed from the relationship view", async () => {
    writeFiles(dir, { "index.html": "<p>two</p>\n", "style.css": "p {}\n" });
    await chooseView(page, "logicMap");
    expect((await page.evaluate(() => localStorage.getItem("project_view_type"))) === "logicMap", "view choice stored");
    const node = page.getByTestId("create-node");
    await waitUntil(async () => (await node.innerText()).includes("Added1, Modified1"), "create node shows the changes", 10000);
    await waitUntil(async () => (await status.innerText()).includes("Folder changed"), "status bar reads Folder changed");
    await page.getByTestId("commit-button").click();
    const area = page.getByTestId("commit-popover-input");
    await area.waitFor();
    expect(await area.evaluate((el) => el === document.activeElement), "the pop-over's text area has the focus");
    const placeholder = await area.getAttribute("placeholder");
    expect(placeholder === "Added1, Modified1, Enter description then ⏎ to commit", `placeholder: ${placeholder}`);
    await area.fill("Second page");
    await area.press("Shift+Enter");
    await area.type("with style");
    await area.press("Enter");
    await page.getByTestId("graph-node").filter({ hasText: "with style" }).waitFor();
    const commits = await s.commits(dir);
    expect(commits[0].message === "Second page\nwith style", `newest commit: ${JSON.stringify(commits[0].message)}`);
    expect(commits[0].parents[0] === commits[1].hash, "made on top of the first");
    await waitUntil(async () => (await node.innerText()).includes("No changes to folder"), "create node clean again");
    await s.screenshot(page, "ui-project-relationship-en-US.png");
  });

  await s.step("the expanded commit dialog shows the change list and commits", async () => {
    writeFiles(dir, { "about.html": "<p>about</p>\n", "style.css": null });
    await waitUntil(async () => (await page.getByTestId("create-node").innerText()).includes("Added1, Deleted1"), "changes seen", 10000);
    await page.getByTestId("commit-button").click();
    await page.getByTestId("commit-expand").click();
    const dialog = page.locator(".commit-dialog");
    await dialog.waitFor();
    const labels = await dialog.locator("label, .checkbox-line").allInnerTexts();
    const joined = labels.join(" | ");
    expect(/Added 1/.test(joined) && /Modified 0/.test(joined) && /Deleted 1/.test(joined), `change list counts: ${joined}`);
    const names = await dialog.getByTestId("change-row").allInnerTexts();
    expect(names.join(",").includes("about.html") && names.join(",").includes("style.css"), `change rows: ${names}`);
    const input = page.getByTestId("commit-dialog-editor").locator("textarea");
    await input.fill("About page");
    await input.press("Enter");
    await page.getByTestId("graph-node").filter({ hasText: "About page" }).waitFor();
    expect((await s.commits(dir))[0].message === "About page", "committed from the dialog");
  });

  await s.step(
    "the commit button's shortcut tooltip is gone once the expanded dialog is open",
    async () => {
      writeFiles(dir, { "tip.txt": "t\n" });
      try {
        await waitUntil(async () => (await page.getByTestId("create-node").innerText()).includes("Added1"), "changes seen", 10000);
        const tip = page.locator(".tooltip").filter({ hasText: "Ctrl+Shift+S" });
        await page.getByTestId("commit-button").hover();
        await tip.first().waitFor();
        await page.getByTestId("commit-button").click();
        await page.getByTestId("commit-expand").click();
        await page.locator(".commit-dialog").waitFor();
        await page.waitForTimeout(400);
        expect(!(await tip.first().isVisible().catch(() => false)), "the tooltip is still drawn over the dialog");
      } finally {
        await page.keyboard.press("Escape");
        await page.waitForTimeout(400);
        await page.keyboard.press("Escape");
        writeFiles(dir, { "tip.txt": null });
        await waitUntil(async () => (await status.innerText()).includes("No changes to folder"), "clean again", 10000);
      }
    },
  );

  await s.step("Escape on the pop-over the shortcut opened leaves no tooltip to draw over the assistant", async () => {
    writeFiles(dir, { "tip.txt": "t\n" });
    const box = page.getByTestId("assistant-box");
    try {
      await waitUntil(async () => (await page.getByTestId("create-node").innerText()).includes("Added1"), "changes seen", 10000);
      const graph = await page.locator("#relationship-graph-container").boundingBox();
      await page.mouse.move(graph.x + 4, graph.y + graph.height - 4);
      await s.emit("create_commit");
      const area = page.getByTestId("commit-popover-input");
      await area.waitFor();
      await waitUntil(() => area.evaluate((el) => el === document.activeElement), "the pop-over's text area has the focus");
      await page.keyboard.press("Escape");
      await area.waitFor({ state: "detached" });
      await s.emit("open_ai_chat");
      await waitUntil(async () => (await box.getAttribute("data-state").catch(() => null)) === "open", "assistant open");
      await page.waitForTimeout(500);
      const tips = await page.locator(".tooltip").allInnerTexts();
      expect(tips.length === 0, `tooltips drawn over the assistant: ${JSON.stringify(tips)}`);
    } finally {
      if ((await box.getAttribute("data-state").catch(() => null)) === "open") await s.emit("open_ai_chat");
      writeFiles(dir, { "tip.txt": null });
      await waitUntil(async () => (await status.innerText()).includes("No changes to folder"), "clean again", 10000);
    }
  });

  let first;
  let second;
  await s.step("switching with a dirty folder is refused and offers automatic commits", async () => {
    await chooseView(page, "timeline");
    const commits = await s.commits(dir);
    first = commits.find((c) => c.message === "First page");
    second = commits.find((c) => c.message.startsWith("Second page"));
    writeFiles(dir, { "index.html": "<p>draft</p>\n" });
    await waitUntil(async () => (await status.innerText()).includes("Folder changed"), "dirty", 10000);
    await rowOf("First page").getByTestId("switch-button").click();
    await toast(page, "Folder changed, create commit first");
    await page.waitForTimeout(500);
    expect(read(dir, "index.html") === "<p>draft</p>\n", "the folder is untouched");
    expect((await s.activeCommit(dir)) !== first.hash, "no switch happened");
    await s.screenshot(page, "ui-project-dirty-switch-toast.png").catch(() => undefined);
  });

  await s.step("with the toast's checkbox ticked, the switch commits the changes first and rewrites the folder", async () => {
    await rowOf("First page").getByTestId("switch-button").click();
    const box = page.getByTestId("auto-commit-checkbox");
    await box.waitFor();
    await box.click();
    await waitUntil(async () => (await s.setting("auto_commit_when_switching")) === true, "setting stored on disk");
    await rowOf("First page").getByTestId("switch-button").click();
    await toast(page, "Switch commit successful");
    await page.locator("[data-sonner-toast]").filter({ hasText: "Commit switched to:First page" }).first().waitFor();
    expect((await s.activeCommit(dir)) === first.hash, "the folder is at the first commit");
    expect(read(dir, "index.html") === "<p>one</p>\n", "index.html rewritten to the first version");
    expect(!fs.existsSync(path.join(dir, "about.html")), "a file of later commits is gone");
    const auto = (await s.commits(dir)).find((c) => c.message === "Modified1");
    expect(auto, "the draft was committed with the change summary as message");
    await page.getByTestId("commit-row").filter({ has: page.getByTestId("active-mark") }).filter({ hasText: "First page" }).waitFor();
    await s.setSetting("auto_commit_when_switching", false);
  });

  await s.step("a clean switch goes straight to the commit", async () => {
    await rowOf("About page").getByTestId("switch-button").click();
    await toast(page, "Switch commit successful");
    const about = (await s.commits(dir)).find((c) => c.message === "About page");
    await waitUntil(async () => (await s.activeCommit(dir)) === about.hash, "active commit moved");
    expect(read(dir, "about.html") === "<p>about</p>\n" && read(dir, "index.html") === "<p>two</p>\n", "folder rewritten");
  });

  await s.step("re-word a commit from the timeline", async () => {
    // Let the folder watch report the rewritten folder first.
    await page.waitForTimeout(2500);
    await waitUntil(async () => (await status.innerText()).includes("No changes to folder"), "clean after the switch");
    const row = rowOf("First page");
    await row.hover();
    await row.getByTestId("edit-message").click();
    const input = page.getByTestId("message-line-editor").locator("textarea");
    await input.fill("Landing page");
    await input.press("Enter");
    await rowOf("Landing page").waitFor();
    await waitUntil(async () => {
      const messages = (await s.commits(dir)).map((c) => c.message);
      if (!messages.includes("Landing page") || messages.includes("First page")) throw new Error(JSON.stringify(messages));
      return true;
    }, "re-worded in the repository");
    expect(read(dir, "about.html") === "<p>about</p>\n", "the folder keeps its files");
  });

  await s.step("re-word through the sidebar's message editor", async () => {
    await page.getByTestId("sidebar-button").click();
    await waitUntil(() => page.evaluate(() => localStorage.getItem("projectSidebarExpoanded") === "true"), "sidebar state stored");
    await rowOf("Landing page").click();
    await page.getByTestId("sidebar-message").getByText("Landing page").waitFor();
    await page.getByTestId("status-middle").getByText("2nd commit").waitFor();
    await page.locator(".sidebar-line").hover();
    await page.getByTestId("sidebar-edit").click();
    const area = page.locator(".project-sidebar textarea");
    await area.fill("Home page");
    await area.press("Enter");
    await page.getByTestId("sidebar-message").getByText("Home page").waitFor();
    await waitUntil(async () => (await s.commits(dir)).some((c) => c.message === "Home page"), "re-worded in the repository");
  });

  await s.step("re-wording is refused while the folder has changes", async () => {
    writeFiles(dir, { "draft.txt": "x\n" });
    await waitUntil(async () => (await status.innerText()).includes("Folder changed"), "dirty", 10000);
    const row = rowOf("Home page");
    await row.hover();
    await row.getByTestId("edit-message").click();
    const input = page.getByTestId("message-line-editor").locator("textarea");
    await input.fill("Not allowed");
    await input.press("Enter");
    await toast(page, "Folder changed, create commit first");
    expect(!(await s.commits(dir)).some((c) => c.message === "Not allowed"), "nothing re-worded");
    writeFiles(dir, { "draft.txt": null });
    await waitUntil(async () => (await status.innerText()).includes("No changes to folder"), "clean again", 10000);
  });

  await s.step("marks: set red, filter by it, remove it", async () => {
    const row = rowOf("Home page");
    await row.hover();
    await row.getByTestId("mark-picker").click();
    await page.getByTestId("mark-red").click();
    const hash = await row.getAttribute("data-hash");
    await waitUntil(async () => (await s.invoke("get_commit_mark", { directory: dir, commitHash: hash }))?.name === "red", "mark stored");
    await row.locator('.mark-circle[data-mark="red"]').waitFor();
    await page.getByTestId("mark-filter").getByTestId("mark-picker").click();
    await page.getByTestId("mark-red").click();
    await waitUntil(async () => (await page.getByTestId("commit-row").count()) === 1, "only the red commit listed");
    await page.getByTestId("working-copy-row").waitFor();
    await page.getByTestId("mark-filter").getByTestId("mark-picker").click();
    await page.getByTestId("mark-none").click();
    await waitUntil(async () => (await page.getByTestId("commit-row").count()) === 4, "filter removed");
    await row.getByTestId("mark-picker").click();
    await page.getByTestId("mark-none").click();
    await waitUntil(async () => (await s.invoke("get_commit_mark", { directory: dir, commitHash: hash })) === null, "mark removed");
  });

  await s.step("a cover chosen in the annotation dialog is stored and shown", async () => {
    // The re-worded commit stayed selected; a click would take it out of the selection.
    if ((await rowOf("Home page").getAttribute("data-selected-commit")) !== "true") await rowOf("Home page").click();
    await page.getByTestId("sidebar-message").getByText("Home page").waitFor();
    const hash = await rowOf("Home page").getAttribute("data-hash");
    await page.locator(".sidebar-cover").hover();
    await page.getByTestId("sidebar-cover-edit").click();
    await page.getByText("Modify the annotation image", { exact: true }).waitFor();
    const text = path.join(s.dirs.root, "notes.txt");
    fs.writeFileSync(text, "not a picture\n");
    await page.getByTestId("cover-file-input").setInputFiles(text);
    await toast(page, "Please select one image");
    const picture = path.join(s.dirs.root, "cover.png");
    writePng(picture, 64, 48);
    await page.getByTestId("cover-file-input").setInputFiles(picture);
    await page.getByText("Modify the annotation image", { exact: true }).waitFor({ state: "detached" });
    const stored = await s.invoke("get_commit_cover", { directory: dir, commitHash: hash });
    expect(stored && fs.existsSync(stored), `cover stored: ${stored}`);
    expect(fs.readFileSync(stored).equals(fs.readFileSync(picture)), "the stored cover is the chosen picture");
    await waitUntil(async () => {
      const src = await page.getByTestId("sidebar-cover").getAttribute("src");
      return src.includes("__asset__") && src.includes("?t=");
    }, "sidebar shows the picture from the cache");
    await waitUntil(() => page.getByTestId("sidebar-cover").evaluate((img) => img.complete && img.naturalWidth === 64), "the picture loaded");
    await s.screenshot(page, "ui-project-timeline-sidebar-en-US.png");
  });

  await s.step("delete a commit; the active one cannot be deleted", async () => {
    const active = page.getByTestId("commit-row").filter({ has: page.getByTestId("active-mark") });
    await active.click({ button: "right" });
    const faded = page.getByTestId("menu-delete");
    expect((await faded.getAttribute("class")).includes("faded"), "Delete is faded for the active commit");
    await faded.click();
    await page.waitForTimeout(300);
    expect((await page.getByText("Confirm delete?", { exact: true }).count()) === 0, "no delete dialog for the active commit");
    await page.keyboard.press("Escape");
    const doomed = rowOf("Modified1");
    await doomed.getByTestId("commit-menu").click();
    await page.getByTestId("menu-delete").click();
    await page.getByText("Confirm delete?", { exact: true }).waitFor();
    await page.getByText("Commit will be deleted permanently. Continue?").waitFor();
    await page.getByTestId("delete-commit-confirm").click();
    await doomed.waitFor({ state: "detached" });
    const messages = (await s.commits(dir)).map((c) => c.message);
    expect(!messages.includes("Modified1") && messages.length === 3, `left: ${JSON.stringify(messages)}`);
  });

  await s.step("export a commit to a valid zip of its files", async () => {
    const about = (await s.commits(dir)).find((c) => c.message === "About page");
    await rowOf("About page").click({ button: "right" });
    await page.getByTestId("menu-export").click();
    await page.getByText("Export", { exact: true }).first().waitFor();
    const d = new Date(about.time);
    const pad = (n) => String(n).padStart(2, "0");
    const expected = `Site ${d.getFullYear()}.${pad(d.getMonth() + 1)}.${pad(d.getDate())}`;
    expect((await page.getByTestId("export-name").inputValue()) === expected, `proposed name ${expected}`);
    const proposed = await page.locator(".export-dialog").getByTestId("project-path").inputValue();
    expect(proposed === dir, `the project folder is proposed: ${proposed}`);
    const target = path.join(s.dirs.root, "exports");
    fs.mkdirSync(target, { recursive: true });
    await s.dialog(target);
    await page.getByRole("button", { name: "Reselect", exact: true }).click();
    await waitUntil(async () => (await page.locator(".export-dialog").getByTestId("project-path").inputValue()) === target, "folder reselected");
    await page.getByTestId("export-name").fill("About export");
    await page.getByTestId("export-confirm").click();
    await page.getByText("Export successful", { exact: true }).waitFor();
    await page.getByText("Commit successfully exported to the target location").waitFor();
    const zip = path.join(target, "About export.zip");
    expect(fs.existsSync(zip), `archive ${zip} written`);
    const entries = zipEntries(zip).sort();
    expect(JSON.stringify(entries) === JSON.stringify(["about.html", "index.html"]), `entries: ${entries}`);
    expect(execFileSync("unzip", ["-p", zip, "index.html"], { encoding: "utf8" }) === "<p>two</p>\n", "entry content");
    await page.getByTestId("export-open-folder").click();
    await page.locator(".export-dialog").waitFor({ state: "detached" });
    await waitUntil(() => s.opened().includes(target), "the target folder was opened");
  });

  await s.step("a long export shows its progress and stops on Cancel, leaving a valid partial archive", async () => {
    const big = {};
    const chunk = "x".repeat(256 * 1024);
    for (let i = 0; i < 200; i++) big[`assets/part-${String(i).padStart(4, "0")}.bin`] = chunk + i;
    await s.commitFiles(dir, big, "Many assets");
    // Made behind the page's back: the page learns of it when opened again.
    await page.reload();
    await rowOf("Many assets").waitFor();
    await rowOf("Many assets").click({ button: "right" });
    await page.getByTestId("menu-export").click();
    const target = path.join(s.dirs.root, "exports");
    await s.dialog(target);
    await page.getByRole("button", { name: "Reselect", exact: true }).click();
    await waitUntil(async () => (await page.locator(".export-dialog").getByTestId("project-path").inputValue()) === target, "folder reselected");
    await page.getByTestId("export-name").fill("Big");
    // The archive is a pipe read at the test's pace, so the export is still running
    // when Cancel is pressed, however fast the disk.
    const archive = slowArchive(path.join(target, "Big.zip"));
    await page.getByTestId("export-confirm").click();
    await page.getByText("Exporting", { exact: true }).waitFor();
    archive.read(3 * 1024 * 1024);
    const percent = page.locator(".progress-text");
    const seen = await waitUntil(async () => {
      const t = await percent.innerText();
      return /^\d+\.\d\d%$/.test(t) && parseFloat(t) > 0 ? t : null;
    }, "progress above zero", 10000);
    const file = await page.locator(".export-file").getAttribute("data-path");
    expect(file && file.includes(path.join(dir, "assets", "part-")), `the file being exported is shown: ${file}`);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect((await page.locator(".export-dialog").count()) === 1, "Escape and outside clicks do not close it while exporting");
    await page.screenshot({ path: path.join(OUT, "ui-export-progress.png") });
    await page.getByTestId("export-cancel").click();
    await page.locator(".export-dialog").waitFor({ state: "detached" });
    const bytes = await archive.drain();
    const copy = path.join(s.dirs.root, "partial.zip");
    fs.writeFileSync(copy, bytes);
    const entries = zipEntries(copy);
    console.log(`    progress seen ${seen}; ${entries.length} of 201 entries written before the cancel`);
    expect(entries.length > 0 && entries.length < 201, `the export stopped early: ${entries.length} entries`);
  });

  await s.step(
    "renaming from the project page updates the header and the watch follows the folder",
    async () => {
      await page.getByTestId("project-menu").click();
      await page.getByRole("menuitem", { name: "Rename Project", exact: true }).click();
      await page.getByTestId("rename-name").fill("Website");
      const sync = page.getByTestId("rename-sync-folder");
      if (!(await sync.isChecked().catch(() => false))) await sync.click();
      await page.getByTestId("rename-confirm").click();
      await toast(page, "Project renamed succeessfully");
      const moved = path.join(path.dirname(dir), "Website");
      await waitUntil(() => fs.existsSync(path.join(moved, ".drusk")), "folder renamed");
      await page.getByTestId("project-title").getByText("Website", { exact: true }).waitFor({ timeout: 5000 });
      writeFiles(moved, { "late.txt": "late\n" });
      await waitUntil(async () => (await status.innerText()).includes("Folder changed"), "changes in the renamed folder are seen", 10000);
    },
  );
  return context;
}
