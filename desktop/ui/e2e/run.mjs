// End-to-end flows of the project list against the real program's bridge server.
// Usage: node e2e/run.mjs   (BUILD_DIR selects the C++ build, default <repo>/build)
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  homeEnv,
  invokeFrom,
  launchBrowser,
  makeTempHome,
  pngSize,
  queueDialog,
  startServer,
  writePng,
} from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(here, "../../..");
const BUILD_DIR = process.env.BUILD_DIR || path.join(ROOT, "build");
const BINARY = path.join(BUILD_DIR, "bin", "velmorant");
const OUT = path.join(ROOT, "test-output");

if (!fs.existsSync(BINARY)) {
  console.log(`e2e: SKIPPED: ${BINARY} does not exist (build the desktop program first)`);
  process.exit(0);
}

const results = [];
let stopped = false;
async function step(name, fn) {
  if (stopped) {
    results.push({ name, ok: false, skipped: true });
    console.log(`  - ${name} (not run)`);
    return;
  }
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`  ok ${name}`);
  } catch (err) {
    results.push({ name, ok: false });
    console.log(`  FAILED ${name}\n    ${String(err?.stack || err).split("\n").slice(0, 6).join("\n    ")}`);
    stopped = true; // later flows build on this one
    await page.screenshot({ path: path.join(OUT, "ui-e2e-failure.png") }).catch(() => undefined);
    console.log(`    page console:\n      ${consoleLines.slice(-10).join("\n      ")}`);
  }
}

function expect(cond, message) {
  if (!cond) throw new Error(message);
}

async function waitUntil(fn, message, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${message}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const dirs = makeTempHome();
const env = homeEnv(dirs);
fs.mkdirSync(OUT, { recursive: true });

const server = await startServer(BINARY, env);

// The flows need these commands of the back end; a build that still lacks one says so.
{
  const missing = [];
  for (const cmd of ["update_project_ignore", "commit", "get_commits"]) {
    try {
      await invokeFrom(server, cmd, { directory: path.join(dirs.root, "none"), fileTypes: [], folders: [], message: "", author: "" });
    } catch (err) {
      if (/not available in this build/.test(err.message)) missing.push(cmd);
    }
  }
  if (missing.length) {
    console.log(`e2e: SKIPPED: this build of the program lacks ${missing.join(", ")}`);
    await server.stop();
    process.exit(0);
  }
}
const browser = await launchBrowser();
const context = await browser.newContext({ viewport: { width: 1195, height: 700 }, locale: "en-US" });
const page = await context.newPage();
const pageErrors = [];
const consoleLines = [];
page.on("console", (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
page.on("pageerror", (e) => pageErrors.push(e.message));
const dialogs = { push: (answer) => queueDialog(server, answer) };

const projects = () => invokeFrom(server, "get_projects");
const projectNamed = async (name) => (await projects()).find((p) => p.name === name);
const rowOf = (id) => page.locator(`.project-row[data-project-id="${id}"]`);
const visibleRowIds = () =>
  page.$$eval(".project-row", (rows) => rows.map((r) => r.getAttribute("data-project-id")));
const toast = (text) => page.getByText(text, { exact: true }).first().waitFor({ timeout: 5000 });

function folder(...parts) {
  const p = path.join(dirs.work, ...parts);
  fs.mkdirSync(p, { recursive: true });
  fs.writeFileSync(path.join(p, "notes.txt"), `contents of ${parts.join("/")}\n`);
  return p;
}

async function backToList() {
  await page.getByRole("button", { name: "Project List", exact: true }).click();
  await page.waitForURL((u) => u.pathname === "/");
}

async function openCreateAndPick(picked) {
  await dialogs.push(picked);
  await page.click("#create-project-button");
  await page.getByTestId("pick-folder").click();
  await page.getByTestId("project-name").waitFor();
}

async function createProject(dir, name) {
  await openCreateAndPick(dir);
  if (name !== undefined) await page.getByTestId("project-name").fill(name);
  await page.getByTestId("create-confirm").click();
  await page.waitForURL(/\/project\//);
  await toast("Create project successful");
  await backToList();
}

async function rowMenu(id, item) {
  await rowOf(id).click({ button: "right" });
  await page.getByRole("menuitem", { name: item, exact: true }).click();
}

async function screenshot(name) {
  await page.mouse.move(5, 690);
  await waitUntil(async () => (await page.locator("[data-sonner-toast]").count()) === 0, "toasts gone", 8000);
  await page.waitForTimeout(300);
  const file = path.join(OUT, name);
  await page.screenshot({ path: file });
  console.log(`    screenshot ${file}`);
}

async function setLanguage(lang) {
  const file = path.join(await invokeFrom(server, "plugin:path|app_data_dir"), ".settings.dat");
  await invokeFrom(server, "plugin:store|set", { path: file, key: "language", value: lang });
  await invokeFrom(server, "plugin:store|save", { path: file });
  await page.reload();
  await page.locator(".project-row").first().waitFor();
}

const alphaDir = folder("Alpha");
const gammaDir = folder("Gamma");
const zhDir = folder("项目");
let betaId = "";

console.log(`e2e: ${server.url.replace(/token=.*/, "token=…")} home ${dirs.root}`);
await page.goto(server.url);

await step("an empty registry shows the empty state", async () => {
  await page.getByText("No projects", { exact: true }).waitFor();
});

await step("create a project from a real folder; it is listed with its time", async () => {
  await createProject(alphaDir);
  const p = await projectNamed("Alpha");
  expect(p && p.location === alphaDir, "Alpha registered at its folder");
  await rowOf(p.id).waitFor();
  expect(fs.existsSync(path.join(alphaDir, ".drusk")), "repository directory created");
  const time = await rowOf(p.id).locator(".row-time").innerText();
  expect(/^Today \d\d:\d\d$/.test(time), `time shown as today: ${time}`);
  await createProject(gammaDir);
  await createProject(zhDir);
  await waitUntil(async () => (await visibleRowIds()).length === 3, "three rows");
});

await step("a refused folder shows the reason and cannot be confirmed", async () => {
  const cases = [
    [path.join(alphaDir, "sub"), `The parent folder of this path is already linked with a project. The linked paths are "${alphaDir}" `],
    [alphaDir, "This path is already linked with a project"],
    [dirs.work, `There are projects already linked with this path. The linked paths are "`],
    ["/", "Creating a project in the root directory can cause system errors"],
  ];
  fs.mkdirSync(cases[0][0], { recursive: true });
  await dialogs.push(cases[0][0]);
  await page.click("#create-project-button");
  for (const [i, [picked, text]] of cases.entries()) {
    if (i > 0) await dialogs.push(picked);
    await page.getByTestId("pick-folder").click();
    await waitUntil(async () => (await page.getByTestId("project-path").inputValue()) === picked, `path ${picked} shown`);
    const msg = await page.getByTestId("availability-message").textContent();
    expect(msg.startsWith(text), `message for ${picked}: ${msg}`);
    expect(await page.getByTestId("create-confirm").isDisabled(), "confirm disabled");
    if (picked === dirs.work) {
      expect(msg.endsWith('" and3 other paths'), `count of the linked paths: ${msg}`);
      await page.screenshot({ path: path.join(OUT, "ui-create-dialog-refused.png") });
    }
  }
  await page.keyboard.press("Escape");
});

await step("rename a project without renaming its folder", async () => {
  const alpha = await projectNamed("Alpha");
  await rowMenu(alpha.id, "Rename Project");
  await page.getByTestId("rename-name").fill("Alpha Renamed");
  await page.getByTestId("rename-confirm").click();
  await toast("Project renamed succeessfully");
  await waitUntil(async () => (await rowOf(alpha.id).locator(".row-name").innerText()) === "Alpha Renamed", "row renamed");
  const p = await projectNamed("Alpha Renamed");
  expect(p.location === alphaDir && fs.existsSync(alphaDir), "folder unchanged");
});

await step("rename a project together with its folder", async () => {
  const alpha = await projectNamed("Alpha Renamed");
  await rowMenu(alpha.id, "Rename Project");
  await page.getByTestId("rename-name").fill("Beta");
  await page.getByTestId("rename-sync-folder").click();
  const shown = await page.getByTestId("project-path").inputValue();
  expect(shown === path.join(dirs.work, "Beta"), `path field shows the new folder: ${shown}`);
  await page.getByTestId("rename-confirm").click();
  await toast("Project renamed succeessfully");
  const betaDir = path.join(dirs.work, "Beta");
  await waitUntil(async () => (await projectNamed("Beta"))?.location === betaDir, "record points at the new folder");
  expect(fs.existsSync(path.join(betaDir, ".drusk")) && !fs.existsSync(alphaDir), "folder moved");
  betaId = (await projectNamed("Beta")).id;
  expect(betaId === alpha.id, "same id");
  // Leave the choice off for the dialogs that follow.
  await page.evaluate(() => localStorage.setItem("synchronizingChangesOnRenameProject", "false"));
});

await step("name a tag, tag a project and filter by tag", async () => {
  await rowOf(betaId).hover();
  await rowOf(betaId).locator(".tag-trigger").click();
  const firstLine = page.locator(".tag-menu .tag-line").first();
  await firstLine.hover();
  await firstLine.locator(".tag-edit").click();
  await page.locator(".tag-name-input").fill("Work");
  await page.locator(".tag-name-input").press("Enter");
  await page.locator(".tag-menu .tag-line").first().getByText("Work", { exact: true }).waitFor();
  const tags = await invokeFrom(server, "get_project_tags");
  expect(tags[0].name === "Work", "tag renamed in the registry");
  await page.locator(".tag-menu .tag-line").first().click();
  await rowOf(betaId).locator(".tag-chip", { hasText: "Work" }).waitFor();
  expect(JSON.stringify((await projectNamed("Beta")).tag_ids) === JSON.stringify([tags[0].id]), "tag stored");

  await page.click(".tag-filter-toggle");
  await page.click(`.filter-chip[data-tag-id="${tags[0].id}"]`);
  await waitUntil(async () => JSON.stringify(await visibleRowIds()) === JSON.stringify([betaId]), "only the tagged project");
  await page.click('.filter-chip[data-tag-id="-1"]');
  await waitUntil(async () => (await visibleRowIds()).length === 2 && !(await visibleRowIds()).includes(betaId), "only untagged projects");
  expect((await page.evaluate(() => localStorage.getItem("projectListSelectedTagId"))) === "-1", "choice stored");
  await page.click('.filter-chip[data-tag-id="-1"]');
  await waitUntil(async () => (await visibleRowIds()).length === 3, "selection cleared");
});

await step("search finds names directly and through pinyin", async () => {
  const search = page.locator("#search-projects-input");
  const zh = await projectNamed("项目");
  const gamma = await projectNamed("Gamma");
  await search.fill("angm");
  await waitUntil(async () => JSON.stringify(await visibleRowIds()) === JSON.stringify([zh.id]), "pinyin match");
  await search.fill("GAM");
  await waitUntil(async () => JSON.stringify(await visibleRowIds()) === JSON.stringify([gamma.id]), "case-insensitive match");
  expect((await page.locator(".project-row mark").innerText()) === "Gam", "match highlighted");
  await search.fill("zzzz");
  await page.getByText("Nothing found. Try another keyword?").waitFor();
  await page.locator(".search-clear").click();
  await waitUntil(async () => (await visibleRowIds()).length === 3, "cleared");
});

await step("set a cover through the crop dialog", async () => {
  const image = path.join(dirs.root, "picture.png");
  writePng(image, 400, 300);
  await dialogs.push(image);
  await rowOf(betaId).locator(".cover").hover();
  await rowOf(betaId).locator(".cover-edit").click();
  await page.getByText("Modify the project cover", { exact: true }).waitFor();
  await page.locator(".crop-area img").waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(OUT, "ui-cover-crop-dialog.png") });
  await page.getByRole("dialog").getByRole("button", { name: "Confirm", exact: true }).click();
  const cover = path.join(await invokeFrom(server, "get_project_covers_folder"), `${betaId}.png`);
  await waitUntil(() => fs.existsSync(cover), "cover file written");
  const size = pngSize(cover);
  expect(size.width === 300 && size.height === 300, `cover cut at the picture's own pixels: ${size.width}x${size.height}`);
  await rowOf(betaId).locator(".cover-picture.loaded").waitFor();
});

await step("screenshots of the list in English and Chinese", async () => {
  await screenshot("ui-project-list-en-US.png");
  await setLanguage("zh-CN");
  await page.getByText("全部项目", { exact: true }).waitFor();
  await screenshot("ui-project-list-zh-CN.png");
  await setLanguage("en-US");
  await page.getByText("All Projects", { exact: true }).waitFor();
});

await step("the create_project and global_search events reach the list", async () => {
  const other = folder("Delta");
  await fetch(`${server.origin}/emit`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmorant-Token": server.token },
    body: JSON.stringify({ event: "create_project", payload: other, target: "*" }),
  });
  await waitUntil(async () => (await page.getByTestId("project-path").inputValue().catch(() => "")) === other, "dialog opened with the folder");
  await page.keyboard.press("Escape");
  await page.getByTestId("project-path").waitFor({ state: "detached" });
  await fetch(`${server.origin}/emit`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmorant-Token": server.token },
    body: JSON.stringify({ event: "global_search", payload: null, target: "*" }),
  });
  await waitUntil(() => page.evaluate(() => document.activeElement?.id === "search-projects-input"), "search focused");
});

await step("remove a project keeping its history", async () => {
  const gamma = await projectNamed("Gamma");
  await rowMenu(gamma.id, "Remove Project");
  await page.getByText("Confirm Removal?", { exact: true }).waitFor();
  await page.getByTestId("remove-confirm").click();
  await toast("Remove project successful");
  await waitUntil(async () => !(await projectNamed("Gamma")), "record removed");
  expect(fs.existsSync(path.join(gammaDir, ".drusk")), "history kept");
  await waitUntil(async () => !(await visibleRowIds()).includes(gamma.id), "row gone");
});

await step("remove a project clearing its history", async () => {
  const zh = await projectNamed("项目");
  await rowMenu(zh.id, "Remove Project");
  await page.getByTestId("remove-clear").click();
  await page.getByTestId("remove-confirm").click();
  await toast("Remove project successful");
  await waitUntil(async () => !(await projectNamed("项目")), "record removed");
  await waitUntil(() => !fs.existsSync(path.join(zhDir, ".drusk")), "history cleared");
  expect(fs.existsSync(path.join(zhDir, "notes.txt")), "files kept");
});

await step("relink a moved project: same id, history kept, cover gone", async () => {
  const betaDir = path.join(dirs.work, "Beta");
  await invokeFrom(server, "commit", { directory: betaDir, message: "first", author: "e2e" });
  const movedDir = path.join(dirs.root, "moved", "Beta");
  fs.mkdirSync(path.dirname(movedDir), { recursive: true });
  fs.renameSync(betaDir, movedDir);
  await page.reload();
  await rowOf(betaId).getByText("The project path has been moved or renamed,").waitFor();
  await rowOf(betaId).getByRole("button", { name: "Relink", exact: true }).click();
  await page.getByText("Relink Project", { exact: true }).waitFor();
  await dialogs.push(movedDir);
  await page.getByTestId("pick-folder").click();
  await page.getByTestId("project-name").waitFor();
  expect((await page.getByTestId("project-name").inputValue()) === "Beta", "old name preset");
  await page.getByTestId("create-confirm").click();
  await page.waitForURL(new RegExp(`/project/${betaId}$`));
  await toast("Project re-linked successfully");
  const p = (await projects()).find((x) => x.id === betaId);
  expect(p && p.location === movedDir && p.location_existing, "same id at the new folder");
  const commits = await invokeFrom(server, "get_commits", { directory: movedDir });
  expect(commits.length >= 1 && commits.some((c) => c.message === "first"), "commits kept");
  const cover = path.join(await invokeFrom(server, "get_project_covers_folder"), `${betaId}.png`);
  expect(!fs.existsSync(cover), "cover removed");
});

await step("no page errors", async () => {
  expect(pageErrors.length === 0, `page errors: ${pageErrors.join("; ")}`);
});

await browser.close();
await server.stop();
if (!results.some((r) => !r.ok)) fs.rmSync(dirs.root, { recursive: true, force: true });

const passed = results.filter((r) => r.ok).length;
const failed = results.length - passed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
