// Browser flows of the project page, its views, the comparison window and search,
// the settings, the mini panel, the assistant and the closing dialog, against the real
// program's bridge server.
// Usage: node e2e/flows/run.mjs [flow ...]   (BUILD_DIR selects the C++ build)
import fs from "node:fs";
import { BINARY, createSuite } from "./setup.mjs";

const FLOWS = ["project", "views", "compare", "search", "settings", "mini", "assistant", "closing"].filter((f) => fs.existsSync(new URL(`./${f}.mjs`, import.meta.url)));

if (!fs.existsSync(BINARY)) {
  console.log(`flows: SKIPPED: ${BINARY} does not exist (build the desktop program first)`);
  process.exit(0);
}

const wanted = process.argv.slice(2);
for (const name of wanted) {
  if (!FLOWS.includes(name)) {
    console.log(`flows: no flow named ${name} (flows: ${FLOWS.join(", ")})`);
    process.exit(2);
  }
}

const suite = await createSuite();
console.log(`flows: ${suite.server.url.replace(/\/t\/[^/]+\//, "/t/…/")} home ${suite.dirs.root}`);
try {
  for (const name of wanted.length ? wanted : FLOWS) {
    const flow = await import(`./${name}.mjs`);
    suite.startFlow(name);
    const context = await flow.default(suite).catch(async (err) => {
      await suite.step("the flow ran to its end", () => Promise.reject(err));
    });
    await context?.close?.().catch(() => undefined);
  }
  suite.startFlow("pages");
  await suite.step("no page errors", async () => {
    if (suite.pageErrors.length) throw new Error(`page errors: ${suite.pageErrors.join("; ")}`);
  });
} finally {
  await suite.close();
}

const failed = suite.results.filter((r) => !r.ok);
const known = suite.results.filter((r) => r.known);
if (!failed.length) fs.rmSync(suite.dirs.root, { recursive: true, force: true });
console.log(`${suite.results.length - failed.length} passed, ${failed.length} failed`);
if (known.length) {
  console.log(`known page defects still failing (${known.length}):`);
  for (const r of known) console.log(`  KNOWN FAILURE ${r.name}: ${r.known}`);
}
process.exit(failed.length ? 1 : 0);
