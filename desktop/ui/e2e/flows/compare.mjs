// The comparison window of two commits: rows, statuses, exchange mode, filters,
// previews and closing with Escape.
import fs from "node:fs";
import path from "node:path";
import { expect, waitUntil } from "./setup.mjs";

function findFile(root, name) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === name) return path.join(entry.parentPath ?? entry.path, entry.name);
  }
  return null;
}

export default async function compareFlow(s) {
  const project = await s.project("Pair", { "a.txt": "first\n", "zeta.txt": "gone later\n", "项目.txt": "一\n", "old/x.txt": "x\n" });
  const dir = project.location;
  const source = await s.commitFiles(dir, {}, "Fix the layout of page");
  const target = await s.commitFiles(
    dir,
    { "a.txt": "second version\n", "项目.txt": "二\n", "zeta.txt": null, "b.txt": "new\n", "Beta.txt": "B\n", "newdir/n.txt": "n\n" },
    "Later work",
  );
  const context = await s.newContext("en-US");
  const label = `compare-commit-${Date.now()}`;
  await s.invoke("plugin:window|create", {
    label,
    url: `/compare-commit?project_id=${project.id}&source=${source.hash}&target=${target.hash}`,
    title: "Compare commits",
    width: 900,
    minWidth: 900,
    minHeight: 400,
  });
  const route = `/compare-commit?project_id=${project.id}&source=${source.hash}&target=${target.hash}`;
  const page = await s.openWindow(context, route, label, { width: 900, height: 600 });
  const rows = page.getByTestId("compare-row");
  const rowNamed = (name) => rows.filter({ has: page.locator(`.compare-name[title="${name}"]`) });
  const count = async (status) => (await page.getByTestId(`compare-count-${status}`).innerText()).trim();

  await s.step("the rows list the files that differ, sorted by the Chinese collation, directories never", async () => {
    await waitUntil(async () => (await rows.count()) === 6, "six rows drawn");
    const names = await page.locator('[data-testid="compare-row"] .compare-name').allInnerTexts();
    expect(!names.includes("old") && !names.includes("newdir"), `no directory rows: ${names}`);
    const expected = ["a.txt", "b.txt", "Beta.txt", "n.txt", "zeta.txt", "项目.txt"].sort(new Intl.Collator("zh-Hans-CN").compare);
    expect(JSON.stringify(names) === JSON.stringify(expected), `sorted by the Chinese collation: ${names} (want ${expected})`);
    await waitUntil(async () => (await page.getByTestId("compare-title-right").innerText()).includes("Fix the layout of page"), "source message in the header");
    await waitUntil(async () => (await page.getByTestId("compare-title-left").first().innerText()).length > 0, "target message in the header");
  });

  await s.step("a file only in the target reads Added with / in the source column; exchange swaps", async () => {
    const b = rowNamed("b.txt");
    expect((await b.getAttribute("data-status")) === "Added", `b.txt status ${await b.getAttribute("data-status")}`);
    expect((await b.locator(".compare-cell.side").first().innerText()).trim() === "/", "no source side");
    expect((await rowNamed("zeta.txt").getAttribute("data-status")) === "Deleted", "zeta.txt deleted in the target");
    expect((await rowNamed("a.txt").getAttribute("data-status")) === "Modified", "a.txt modified");
    const before = { add: await count("Added"), del: await count("Deleted"), mod: await count("Modified") };
    expect(before.add === "Add 3" && before.del === "Delete 1" && before.mod === "Modify 2", `counts ${JSON.stringify(before)}`);
    await page.getByTestId("compare-exchange").first().click();
    await waitUntil(async () => (await b.getAttribute("data-status")) === "Deleted", "b.txt reads Deleted in exchange mode");
    expect((await count("Added")) === "Add 1" && (await count("Deleted")) === "Delete 3", "Add and Delete counts swapped");
    await page.getByTestId("compare-exchange").first().click();
    await waitUntil(async () => (await b.getAttribute("data-status")) === "Added", "exchange off again");
  });

  await s.step("the status boxes filter the table", async () => {
    await page.getByTestId("compare-filter-Added").click();
    await page.getByTestId("compare-filter-Deleted").click();
    await waitUntil(async () => {
      const names = await page.locator('[data-testid="compare-row"] .compare-name').allInnerTexts();
      return JSON.stringify(names) === JSON.stringify(["a.txt", "项目.txt"].sort(new Intl.Collator("zh-Hans-CN").compare));
    }, "only the modified files");
    await page.getByTestId("compare-filter-Modified").click();
    await waitUntil(async () => (await rows.count()) === 7 && (await rowNamed("x.txt").getAttribute("data-status")) === "Unchanged", "none ticked shows every row, the unchanged file too");
    for (const st of ["Added", "Deleted", "Modified"]) await page.getByTestId(`compare-filter-${st}`).click();
    await s.screenshot(page, "ui-compare-window-en-US.png");
  });

  await s.step("a click on a side previews that version as a read-only copy named after the commit", async () => {
    await rowNamed("a.txt").getByTestId("compare-side").first().click();
    const copy = await waitUntil(() => findFile(path.join(s.dirs.root, "tmp"), "Fix the la-a.txt"), "preview copy made");
    expect(fs.readFileSync(copy, "utf8") === "first\n", "the source version");
    expect((fs.statSync(copy).mode & 0o222) === 0, "read-only");
    await waitUntil(() => s.opened().includes(copy), "the copy was handed to the desktop");
  });

  await s.step("Escape closes the window", async () => {
    await page.keyboard.press("Escape");
    await waitUntil(async () => !(await s.invoke("plugin:window|list")).includes(label), "window closed");
  });
  return context;
}
