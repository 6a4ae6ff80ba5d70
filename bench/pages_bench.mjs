// Page timings of the project page on large histories, in headless Chromium against
// the program's bridge server.
// Usage: node bench/pages_bench.mjs [COUNT...]      (default: 1000 10000)
//   BUILD_DIR   the C++ build (default <repo>/build); VELMORANT names another program
//   BENCH_DATA  where the generated repositories are kept (default /tmp/drusk-bench-data)
//   BENCH_OUT   results.tsv goes here (default /tmp/drusk-bench-out)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(here, "..");
const BUILD_DIR = process.env.BUILD_DIR || path.join(ROOT, "build");
const BINARY = process.env.VELMORANT || path.join(BUILD_DIR, "bin", "velmorant");
// A copy of the driver, so a rebuild during the long generation does not pull it away.
const DRUSK = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "pages-bench-")), "drusk");
fs.copyFileSync(process.env.DRUSK || path.join(BUILD_DIR, "bin", "drusk"), DRUSK);
fs.chmodSync(DRUSK, 0o755);
const DATA = process.env.BENCH_DATA || "/tmp/drusk-bench-data";
const OUT = process.env.BENCH_OUT || "/tmp/drusk-bench-out";
// The fast generator of the history benchmarks, when built (target drusk_bench_history).
const MAKE_HISTORY = process.env.MAKE_HISTORY || path.join(BUILD_DIR, "bin", "make_history");
const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!counts.length) counts.push(1000, 10000);

const { homeEnv, invokeFrom, launchBrowser, makeTempHome, startServer } = await import(
  path.join(ROOT, "desktop/ui/e2e/harness.mjs")
);

const drusk = (...args) =>
  execFileSync(DRUSK, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"], maxBuffer: 1 << 30 }).trim();

/** The same shape made quickly: the main line's commits come from `make_history` (same
 *  tree, 1 ms apart), the side commits from the driver. */
function fastHistory(n) {
  const dir = path.join(DATA, `pages-fast-${n}`);
  if (fs.existsSync(path.join(dir, ".stamp"))) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  const work = path.join(dir, "project");
  fs.mkdirSync(work, { recursive: true });
  drusk("init", work);
  const file = path.join(work, "notes.txt");
  fs.writeFileSync(file, "version 0\n");
  drusk("commit", work, "-m", "change 0 of the drawings");
  const make = (count) => execFileSync(MAKE_HISTORY, [work, String(count)], { encoding: "utf8" }).trim();
  for (let made = 1; made < n; ) {
    const step = Math.min(500, n - made);
    const tip = make(step);
    made += step;
    if (made < n) {
      const back = JSON.parse(drusk("log", work))[5].hash;
      drusk("switch", work, back);
      fs.writeFileSync(file, `side ${made}\n`);
      drusk("commit", work, "-m", `side branch at ${made}`);
      drusk("switch", work, tip);
      made += 1;
    }
  }
  fs.writeFileSync(path.join(dir, ".stamp"), "");
  return dir;
}

/** A folder with `n` commits: one main line, and every 500 commits a short side branch
 *  so the tree has forks. Kept between runs (finished when `.stamp` exists); a run that
 *  was cut off goes on where it stopped. */
function history(n) {
  const dir = path.join(DATA, `pages-${n}`);
  if (fs.existsSync(path.join(dir, ".stamp"))) return dir;
  const work = path.join(dir, "project");
  let line = [];
  if (fs.existsSync(path.join(work, ".drusk"))) {
    line = JSON.parse(drusk("log", work))
      .filter((c) => c.message.startsWith("change "))
      .map((c) => c.hash)
      .reverse();
  } else {
    fs.mkdirSync(work, { recursive: true });
    drusk("init", work);
  }
  const file = path.join(work, "notes.txt");
  // Each version gets its own time stamp in the past, so no commit waits for the clock.
  const write = (i, text) => {
    fs.writeFileSync(file, text);
    const t = 1_600_000_000 + i;
    fs.utimesSync(file, t, t);
  };
  const started = Date.now();
  for (let i = line.length + 1; i <= n; i++) {
    write(i * 2, `version ${i}\n`);
    const tip = drusk("commit", work, "-m", `change ${i} of the drawings`).split("\n").pop();
    line.push(tip);
    if (i % 500 === 0 && i < n) {
      drusk("switch", work, line[line.length - 6]);
      write(i * 2 + 1, `side ${i}\n`);
      drusk("commit", work, "-m", `side branch at ${i}`);
      drusk("switch", work, tip);
    }
    if (i % 1000 === 0) console.log(`  made ${i} commits (${Math.round((Date.now() - started) / 1000)} s)`);
  }
  fs.writeFileSync(path.join(dir, ".stamp"), "");
  return dir;
}

const results = [];
function record(label, ms) {
  results.push([label, ms.toFixed(1)]);
  console.log(`  ${label.padEnd(44)} ${ms.toFixed(1)} ms`);
}

/** Milliseconds from running the statements `act` in the page until the expression
 *  `done` holds, polled every frame. */
async function timeInPage(page, act, done, arg) {
  return page.evaluate(
    async ({ act, done, arg }) => {
      const a = new Function("arg", act);
      const d = new Function("arg", `return (${done});`);
      const t0 = performance.now();
      a(arg);
      for (;;) {
        if (d(arg)) return performance.now() - t0;
        if (performance.now() - t0 > 60000) return -1;
        await new Promise((r) => requestAnimationFrame(r));
      }
    },
    { act, done, arg },
  );
}

/** The slowest frame (ms) while `step(i)` runs once per frame, `frames` times. */
async function slowestFrame(page, step, frames) {
  return page.evaluate(
    async ({ step, frames }) => {
      const s = new Function("i", step);
      let last = performance.now();
      const gaps = [];
      for (let i = 0; i < frames; i++) {
        s(i);
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        gaps.push(now - last);
        last = now;
      }
      gaps.sort((a, b) => a - b);
      return { max: gaps[gaps.length - 1], p95: gaps[Math.floor(gaps.length * 0.95)] };
    },
    { step, frames },
  );
}

async function benchOne(n) {
  console.log(`pages: ${n} commits`);
  const folder = path.join(fs.existsSync(MAKE_HISTORY) ? fastHistory(n) : history(n), "project");
  const dirs = makeTempHome();
  const env = homeEnv(dirs);
  const server = await startServer(BINARY, env);
  const browser = await launchBrowser();
  try {
    const id = await invokeFrom(server, "initialize_repository", { directory: folder, name: `History ${n}` });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: "en-US" });
    const page = await context.newPage();
    await page.goto(server.url);
    await page.evaluate(() => localStorage.setItem("project_view_type", "logicMap"));
    await page.reload();
    const row = page.locator(`.project-row[data-project-id="${id}"]`);
    await row.waitFor();
    // Room for every request's entry: the wait for the marks below counts them.
    await page.evaluate(() => performance.setResourceTimingBufferSize(1 << 20));

    // Opening: from the click on the project's row to the first drawn commit node.
    const open = await timeInPage(
      page,
      `document.querySelector('.project-row[data-project-id="' + arg + '"]').click();`,
      `document.querySelector('[data-testid="graph-node"]') !== null`,
      id,
    );
    record(`${n}: open project, first node drawn`, open);
    // Every mark has been read once the list settles; wait for that before the rest.
    // The marks are read after the first view; the rest is measured once they are all in
    // (no new request for a second).
    const settled = Date.now();
    for (let last = -1, same = 0; same < 2; ) {
      await page.waitForTimeout(500);
      const now = await page.evaluate(() => performance.getEntriesByType("resource").length);
      same = now === last ? same + 1 : 0;
      last = now;
    }
    console.log(`  (all marks read ${((Date.now() - settled + open) / 1000).toFixed(1)} s after the click)`);

    // Selecting a node: click to the node drawn as selected.
    const select = await timeInPage(
      page,
      `document.querySelector('[data-testid="graph-node"]:not([data-selected-commit]) .node-time').click();`,
      `document.querySelector('[data-testid="graph-node"][data-selected-commit="true"]') !== null`,
    );
    record(`${n}: select a node`, select);

    // Setting a mark: choice in the picker to the node showing it.
    // A mark the node does not have yet (an earlier run may have set one).
    const node = page.locator('[data-testid="graph-node"][data-selected-commit="true"]');
    const had = await node.locator(".mark-picker .mark-circle").getAttribute("data-mark");
    const want = had === "red" ? "yellow" : "red";
    await node.hover();
    await node.getByTestId("mark-picker").click();
    await page.getByTestId(`mark-${want}`).waitFor();
    const mark = await timeInPage(
      page,
      `document.querySelector('[data-testid="mark-' + arg + '"]').click();`,
      `document.querySelector('[data-testid="graph-node"][data-selected-commit="true"] .mark-picker .mark-circle[data-mark="' + arg + '"]') !== null`,
      want,
    );
    record(`${n}: set a mark`, mark);

    // Zoom: one Ctrl+wheel event per frame, out and back in.
    const zoom = await slowestFrame(
      page,
      `const c = document.getElementById("relationship-graph-container");
       const r = c.getBoundingClientRect();
       c.dispatchEvent(new WheelEvent("wheel", { deltaY: i < 30 ? 30 : -30, ctrlKey: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));`,
      60,
    );
    record(`${n}: zoom frame, slowest`, zoom.max);
    record(`${n}: zoom frame, 95th percentile`, zoom.p95);

    // Pan: the container scrolled 120 px per frame, as a drag does.
    const pan = await slowestFrame(
      page,
      `const c = document.getElementById("relationship-graph-container");
       c.scrollLeft += i < 30 ? 120 : -120; c.scrollTop += i % 2 ? 40 : -40;`,
      60,
    );
    record(`${n}: pan frame, slowest`, pan.max);
    record(`${n}: pan frame, 95th percentile`, pan.p95);

    // Search: typing one letter to the first result card.
    await page.locator("#search-commits-entry-input").click();
    await page.locator("#search-commits-dialog-input").waitFor();
    await page.waitForTimeout(300);
    const search = await timeInPage(
      page,
      `const input = document.getElementById("search-commits-dialog-input");
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
       set.call(input, "c");
       input.dispatchEvent(new Event("input", { bubbles: true }));`,
      `document.querySelector('[data-testid="search-result"]') !== null`,
    );
    record(`${n}: first search results`, search);
    const cards = await page.locator('[data-testid="search-result"]').count();
    console.log(`  (${cards} result cards drawn)`);
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
    fs.rmSync(dirs.root, { recursive: true, force: true });
  }
}

try {
  for (const n of counts) await benchOne(n);
} finally {
  fs.rmSync(path.dirname(DRUSK), { recursive: true, force: true });
}
fs.mkdirSync(OUT, { recursive: true });
fs.appendFileSync(path.join(OUT, "results.tsv"), results.map((r) => `pages\t${r.join("\t")}\n`).join(""));
