// What every page flow shares: one bridge server on a temporary home, one browser,
// the step runner and the helpers that check results on disk and in the back end.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { homeEnv, invokeFrom, launchBrowser, makeTempHome, pageUrl, queueDialog, startServer } from "../harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../../../..");
export const BUILD_DIR = process.env.BUILD_DIR || path.join(ROOT, "build");
export const BINARY = path.join(BUILD_DIR, "bin", "velmorant");
export const OUT = path.join(ROOT, "test-output");
export const VIEWPORT = { width: 1195, height: 700 };

export function expect(cond, message) {
  if (!cond) throw new Error(message);
}

export async function waitUntil(fn, message, timeout = 8000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out: ${message}${last instanceof Error ? ` (${last.message})` : ""}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A stand-in for the macOS script runner: it answers the folder written into `file`
 *  (the empty text when the file is missing), as the Finder's front window would. */
function writeFinderStandIn(binDir, file) {
  fs.mkdirSync(binDir, { recursive: true });
  const script = path.join(binDir, "osascript");
  fs.writeFileSync(script, `#!/bin/sh\n[ -f '${file}' ] && cat '${file}'\nexit 0\n`);
  fs.chmodSync(script, 0o755);
}

/** A stand-in for the desktop's opener that records what it was asked to open. */
function writeOpenerStandIn(binDir, log) {
  const script = path.join(binDir, "xdg-open");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\nexit 0\n`);
  fs.chmodSync(script, 0o755);
}

export async function createSuite() {
  const dirs = makeTempHome();
  const finderFile = path.join(dirs.root, "finder-folder.txt");
  const binDir = path.join(dirs.root, "bin");
  writeFinderStandIn(binDir, finderFile);
  writeOpenerStandIn(binDir, path.join(dirs.root, "opened.txt"));
  // Preview copies and other temporary files of the program stay inside the home.
  fs.mkdirSync(path.join(dirs.root, "tmp"));
  const env = homeEnv(dirs, { PATH: `${binDir}:${process.env.PATH}`, TMPDIR: path.join(dirs.root, "tmp") });
  fs.mkdirSync(OUT, { recursive: true });
  const server = await startServer(BINARY, env);
  const browser = await launchBrowser();
  return new Suite(dirs, server, browser, finderFile);
}

class Suite {
  constructor(dirs, server, browser, finderFile) {
    this.dirs = dirs;
    this.server = server;
    this.browser = browser;
    this.finderFile = finderFile;
    this.results = [];
    this.pageErrors = [];
    this.consoleLines = [];
    this.flowStopped = false;
    this.current = null; // the page a failing step photographs
  }

  /** Everything the program asked the desktop to open, in order. */
  opened() {
    const log = path.join(this.dirs.root, "opened.txt");
    return fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean) : [];
  }

  invoke(cmd, args = {}) {
    return invokeFrom(this.server, cmd, args);
  }

  dialog(answer) {
    return queueDialog(this.server, answer);
  }

  /** Sends an event to all windows (or one), as the back end or another window would. */
  async emit(event, payload = null, target = "*") {
    const res = await fetch(`${this.server.origin}/emit`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Velmorant-Token": this.server.token },
      body: JSON.stringify({ event, payload, target }),
    });
    const body = await res.json();
    if (body.err) throw new Error(body.err);
  }

  /** The folder the stand-in script runner reports as the Finder's ("" for none). */
  setFinderFolder(folder) {
    if (folder === null) fs.rmSync(this.finderFile, { force: true });
    else fs.writeFileSync(this.finderFile, folder ? `${folder}/\n` : "");
  }

  /** The page address of a route in a window, carrying the server's token. */
  url(route = "/", label = "main") {
    return pageUrl(this.server, route, label);
  }

  /** A browser context is one installation's shared local storage; its pages are windows. */
  async newContext(locale = "en-US", viewport = VIEWPORT) {
    return this.browser.newContext({ viewport, locale });
  }

  async openWindow(context, route = "/", label = "main", viewport) {
    const page = await context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    page.on("console", (m) => this.consoleLines.push(`[${label}] ${m.type()}: ${m.text()}`));
    page.on("pageerror", (e) => this.pageErrors.push(`[${label}] ${e.message}`));
    await page.goto(this.url(route, label));
    this.current = page;
    return page;
  }

  startFlow(name) {
    this.flowStopped = false;
    this.flowName = name;
    console.log(`${name}:`);
  }

  /** One check of a flow; a failure stops the rest of the flow, which builds on it. */
  async step(name, fn) {
    const full = `${this.flowName}: ${name}`;
    if (this.flowStopped) {
      this.results.push({ name: full, ok: false, skipped: true });
      console.log(`  - ${name} (not run)`);
      return;
    }
    try {
      await fn();
      this.results.push({ name: full, ok: true });
      console.log(`  ok ${name}`);
    } catch (err) {
      this.results.push({ name: full, ok: false });
      console.log(`  FAILED ${name}\n    ${String(err?.stack || err).split("\n").slice(0, 6).join("\n    ")}`);
      this.flowStopped = true;
      const shot = path.join(OUT, `ui-flow-failure-${this.flowName}.png`);
      await this.current?.screenshot({ path: shot }).catch(() => undefined);
      console.log(`    screenshot ${shot}\n    page console:\n      ${this.consoleLines.slice(-25).join("\n      ")}`);
    }
  }

  /** A check of a page defect that is known and being mended: its failure is printed
   *  as such and does not fail the suite; once it passes it says so. */
  async known(name, defect, fn) {
    const full = `${this.flowName}: ${name}`;
    if (this.flowStopped) {
      console.log(`  - ${name} (not run)`);
      return;
    }
    try {
      await fn();
      this.results.push({ name: full, ok: true });
      console.log(`  ok ${name} (the known defect "${defect}" is mended)`);
    } catch (err) {
      this.results.push({ name: full, ok: true, known: defect });
      console.log(`  KNOWN FAILURE ${name}\n    defect: ${defect}\n    ${String(err?.message || err).split("\n")[0]}`);
    }
  }

  async screenshot(page, name) {
    await page.mouse.move(VIEWPORT.width - 5, 5).catch(() => undefined);
    await waitUntil(async () => (await page.locator("[data-sonner-toast]").count()) === 0, "toasts gone", 8000).catch(
      () => undefined,
    );
    await page.waitForTimeout(300);
    const file = path.join(OUT, name);
    await page.screenshot({ path: file });
    console.log(`    screenshot ${file}`);
  }

  // ---- projects and their folders ----

  /** A project folder with files (name -> content) registered through the back end. */
  async project(name, files = {}) {
    const dir = path.join(this.dirs.work, name);
    fs.mkdirSync(dir, { recursive: true });
    writeFiles(dir, files);
    await this.invoke("initialize_repository", { directory: dir, name });
    const p = (await this.invoke("get_projects")).find((x) => x.location === dir);
    expect(p, `project ${name} registered`);
    return p;
  }

  commits(dir) {
    return this.invoke("get_commits", { directory: dir });
  }

  activeCommit(dir) {
    return this.invoke("get_active_commit", { directory: dir });
  }

  async commitFiles(dir, files, message) {
    writeFiles(dir, files);
    await this.invoke("commit", { directory: dir, message, author: "e2e" });
    return (await this.commits(dir))[0];
  }

  async settingsFile() {
    // Kept, so the file can still be read once the program has ended.
    this.settingsPath ??= path.join(await this.invoke("plugin:path|app_data_dir"), ".settings.dat");
    return this.settingsPath;
  }

  async setSetting(key, value) {
    const file = await this.settingsFile();
    await this.invoke("plugin:store|set", { path: file, key, value });
    await this.invoke("plugin:store|save", { path: file });
  }

  async setting(key) {
    // The store keeps what the pages wrote; read the file as it is on disk.
    const file = await this.settingsFile();
    if (!fs.existsSync(file)) return undefined;
    return JSON.parse(fs.readFileSync(file, "utf8"))[key];
  }

  async close() {
    await this.browser.close().catch(() => undefined);
    await this.server.stop();
  }
}

export function writeFiles(dir, files) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (content === null) fs.rmSync(file, { force: true });
    else fs.writeFileSync(file, content);
  }
}

/** Opens a project page and waits until its commits are drawn. */
export async function openProject(s, page, project) {
  await page.goto(s.url(`/project/${project.id}`));
  await page.getByTestId("project-title").getByText(project.name, { exact: true }).waitFor();
}

/** Chooses the view through the header's "View" menu. */
export async function chooseView(page, view) {
  await page.getByTestId("view-menu").click();
  await page.getByTestId(view === "timeline" ? "view-timeline" : "view-logicMap").click();
  await page.locator(view === "timeline" ? "#timeline-table-container" : "#relationship-graph-container").waitFor();
}

export const toast = (page, text, timeout = 8000) =>
  page.locator("[data-sonner-toast]").filter({ hasText: text }).first().waitFor({ timeout });

/** Starts an HTTP server on a free loopback port and resolves the port. */
export function freePortOf(server) {
  return new Promise((resolve, reject) => {
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server.address().port));
  });
}
