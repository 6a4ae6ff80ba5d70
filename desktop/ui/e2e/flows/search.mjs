// The commit search: matching by text and pinyin, choosing a result, the history,
// and bringing the chosen commit into view.
import { chooseView, expect, openProject, waitUntil } from "./setup.mjs";

/** Whether the element lies inside the container's visible rectangle. */
const inView = (page, selector, container) =>
  page.evaluate(
    ([sel, id]) => {
      const el = document.querySelector(sel);
      const c = document.getElementById(id);
      if (!el || !c) return false;
      const e = el.getBoundingClientRect();
      const r = c.getBoundingClientRect();
      return e.left >= r.left && e.right <= r.right && e.top >= r.top && e.bottom <= r.bottom;
    },
    [selector, container],
  );

export default async function searchFlow(s) {
  const project = await s.project("Finder", { "f.txt": "0\n" });
  const dir = project.location;
  const oldest = await s.commitFiles(dir, {}, "Oldest sketch");
  for (let i = 1; i <= 12; i++) await s.commitFiles(dir, { "f.txt": `${i}\n` }, `Step ${i}`);
  await s.commitFiles(dir, { "f.txt": "fix1\n" }, "Fix header");
  await s.commitFiles(dir, { "f.txt": "项目\n" }, "项目 changed");
  await s.commitFiles(dir, { "f.txt": "fix2\n" }, "Fix footer");
  const context = await s.newContext("en-US");
  const page = await s.openWindow(context, "/");
  await openProject(s, page, project);
  const entry = page.locator("#search-commits-entry-input");
  const field = page.locator("#search-commits-dialog-input");
  const results = page.getByTestId("search-result");
  const resultTexts = () => results.locator(".search-card-message").allInnerTexts();

  await s.step("focusing the entry opens the dialog with its field focused", async () => {
    expect((await entry.getAttribute("placeholder")) === "Search (Ctrl+K)", `placeholder ${await entry.getAttribute("placeholder")}`);
    await entry.focus();
    await page.getByTestId("search-dialog").waitFor();
    await waitUntil(() => field.evaluate((el) => el === document.activeElement), "dialog field focused");
    expect((await field.getAttribute("placeholder")) === "Please enter commit description keywords", "placeholder");
  });

  await s.step("typing finds messages case-insensitively, newest first, with the match highlighted", async () => {
    await field.fill("fix");
    await waitUntil(async () => JSON.stringify(await resultTexts()) === JSON.stringify(["Fix footer", "Fix header"]), "two results newest first");
    const marked = await results.first().locator("mark").innerText();
    expect(marked === "Fix", `highlight: ${marked}`);
    await field.fill("xiangmu");
    await waitUntil(async () => JSON.stringify(await resultTexts()) === JSON.stringify(["项目 changed"]), "pinyin match");
    await field.fill("zzzz");
    await page.getByText("Nothing found. Try another keyword?").waitFor();
    await s.screenshot(page, "ui-search-empty-en-US.png");
  });

  await s.step("choosing a result selects that commit, keeps the text and records it", async () => {
    await chooseView(page, "timeline").catch(() => undefined);
    await entry.focus();
    await field.fill("header");
    await results.first().waitFor();
    await results.first().click();
    await page.getByTestId("search-dialog").waitFor({ state: "detached" });
    const selected = page.locator('[data-selected-commit="true"]');
    await waitUntil(async () => (await selected.innerText()).includes("Fix header"), "the chosen commit is selected");
    expect((await entry.inputValue()) === "header", "the entry keeps the text");
  });

  await s.step("the history lists recent searches; a chip fills the field; the bin clears it", async () => {
    await entry.focus();
    await field.fill("xiangmu");
    await results.first().click();
    await page.getByTestId("search-dialog").waitFor({ state: "detached" });
    await entry.focus();
    await field.fill("nothing like this");
    const chips = page.getByTestId("search-chip");
    await waitUntil(async () => JSON.stringify(await chips.allInnerTexts()) === JSON.stringify(["xiangmu", "header"]), "newest first");
    await chips.last().click();
    await waitUntil(async () => (await field.inputValue()) === "header", "chip text in the field");
    await field.fill("no match at all");
    await page.getByTestId("search-history-clear").click();
    await page.getByTestId("search-history").waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
    await page.getByTestId("search-dialog").waitFor({ state: "detached" });
    // Kept across a reload, per project.
    await page.reload();
    await entry.focus();
    await field.fill("no match at all");
    await page.getByText("Nothing found. Try another keyword?").waitFor();
    expect((await page.getByTestId("search-history").count()) === 0, "the cleared history stays empty");
    await page.keyboard.press("Escape");
  });

  await s.step("the global_search event focuses the entry, which opens the dialog", async () => {
    await s.emit("global_search");
    await page.getByTestId("search-dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("search-dialog").waitFor({ state: "detached" });
  });

  await s.step("relationship view: a chosen result far away is brought into view", async () => {
    await chooseView(page, "logicMap");
    await entry.focus();
    await field.fill("oldest");
    await results.first().click();
    const sel = `[data-testid="graph-node"][data-hash="${oldest.hash}"]`;
    await waitUntil(() => inView(page, sel, "relationship-graph-container"), "the oldest node is in view");
  });

  await s.step(
    "relationship view: a result chosen while another commit is selected is brought into view",
    async () => {
      const far = page.getByTestId("graph-node").filter({ hasText: "Fix footer" });
      await far.scrollIntoViewIfNeeded();
      if ((await far.getAttribute("data-selected-commit")) !== "true") await far.click();
      await entry.focus();
      await field.fill("oldest");
      await results.first().click();
      const sel = `[data-testid="graph-node"][data-hash="${oldest.hash}"]`;
      await waitUntil(() => inView(page, sel, "relationship-graph-container"), "the oldest node is in view", 3000);
    },
  );

  await s.step(
    "a click inside the full-size cover preview keeps the search open",
    async () => {
      await page.keyboard.press("Escape");
      await entry.focus();
      await field.fill("fix");
      await results.first().waitFor();
      await results.first().hover();
      await results.first().getByTestId("result-cover-zoom").click();
      const zoomIn = page.locator(".cover-preview-controls button").last();
      await zoomIn.waitFor();
      await zoomIn.click();
      await page.waitForTimeout(300);
      expect((await page.getByTestId("search-dialog").count()) === 1, "the search dialog is still open");
      await waitUntil(async () => (await page.locator(".cover-preview-controls").innerText()).includes("150%"), "the preview zoomed in");
    },
  );
  await page.keyboard.press("Escape").catch(() => undefined);
  return context;
}
