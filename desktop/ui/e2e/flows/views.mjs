// The relationship view and the timeline: geometry of the tree, branches, selection,
// the comparison window it opens, zoom, and the page in Chinese.
import { chooseView, expect, openProject, waitUntil, writeFiles } from "./setup.mjs";

/** Box of every node as drawn, by message (the create node as "+"). */
async function nodeBoxes(page) {
  return page.$$eval('[data-testid="graph-node"], [data-testid="create-node"]', (els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      const msg = el.querySelector('[data-testid="node-message"]')?.textContent ?? "+";
      return { msg, x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    }),
  );
}

export default async function viewsFlow(s) {
  const project = await s.project("Chain", { "a.txt": "1\n" });
  const dir = project.location;
  const c1 = await s.commitFiles(dir, {}, "one");
  const c2 = await s.commitFiles(dir, { "a.txt": "2\n" }, "two");
  const c3 = await s.commitFiles(dir, { "a.txt": "3\n" }, "three");
  const context = await s.newContext("en-US");
  const page = await s.openWindow(context, "/");
  await openProject(s, page, project);
  const links = page.getByTestId("graph-link");

  await s.step("a chain of three commits at its head: four boxes in one row, 1096 px wide", async () => {
    await page.locator("#relationship-graph-container").waitFor();
    await waitUntil(async () => (await nodeBoxes(page)).length === 4, "three commits and the create node");
    const boxes = await nodeBoxes(page);
    const ys = new Set(boxes.map((b) => b.y));
    expect(ys.size === 1, `one row: ${JSON.stringify(boxes)}`);
    expect(boxes.every((b) => b.w === 176 && b.h === 72), `176 x 72 boxes: ${JSON.stringify(boxes)}`);
    const xs = boxes.map((b) => b.x).sort((a, b) => a - b);
    expect(xs.every((x, i) => i === 0 || x - xs[i - 1] === 240), `240 px between generations: ${xs}`);
    const width = await page.getByTestId("graph-svg").getAttribute("width");
    expect(Number(width) === 1096, `drawing width ${width}`);
    const dashed = await links.evaluateAll((ls) => ls.map((l) => getComputedStyle(l).strokeDasharray));
    expect(dashed.filter((d) => d && d !== "none").length === 1, `exactly the link to the create node is dashed: ${dashed}`);
    const active = page.locator('[data-testid="graph-node"][data-active-commit="true"]');
    expect((await active.getByTestId("node-message").innerText()) === "three", "the head is active");
  });

  await s.step("selecting a commit draws its path blue and tints its ancestors; a second click clears", async () => {
    const node = page.getByTestId("graph-node").filter({ hasText: "three" });
    await node.click();
    await waitUntil(async () => (await node.getAttribute("data-selected-commit")) === "true", "selected");
    // The width changes with a short transition.
    await waitUntil(async () => {
      const styles = await links.evaluateAll((ls) => ls.map((l) => `${getComputedStyle(l).stroke} ${getComputedStyle(l).strokeWidth}`));
      const blue = styles.filter((x) => x === "rgb(37, 99, 235) 3px").length;
      if (blue !== 2) throw new Error(`links: ${styles.join(", ")}`);
      return true;
    }, "two links on the path to the root are blue and 3 px", 3000);
    const tinted = await page.locator(".graph-node.ancestor").count();
    expect(tinted === 2, `two ancestors tinted: ${tinted}`);
    await page.getByTestId("status-middle").getByText("2nd commit").waitFor();
    await node.click();
    await waitUntil(async () => (await page.locator('[data-selected-commit="true"]').count()) === 0, "a second click empties the selection");
  });

  await s.step("a click on the background empties the selection while the sidebar is collapsed", async () => {
    await page.getByTestId("graph-node").filter({ hasText: "two" }).click();
    await page.locator('[data-selected-commit="true"]').waitFor();
    const box = await page.locator("#relationship-graph-container").boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height - 20);
    await waitUntil(async () => (await page.locator('[data-selected-commit="true"]').count()) === 0, "selection emptied");
  });

  await s.step("Ctrl-clicking a second commit opens one comparison window and empties the selection", async () => {
    const before = (await s.invoke("plugin:window|list")).filter((l) => l.startsWith("compare-commit-"));
    await page.getByTestId("graph-node").filter({ hasText: "one" }).click();
    await page.getByTestId("graph-node").filter({ hasText: "three" }).click({ modifiers: ["Control"] });
    const opened = await waitUntil(async () => {
      const now = (await s.invoke("plugin:window|list")).filter((l) => l.startsWith("compare-commit-") && !before.includes(l));
      return now.length === 1 ? now : null;
    }, "one comparison window");
    await waitUntil(async () => (await page.locator('[data-selected-commit="true"]').count()) === 0, "selection emptied");
    s.lastComparison = { label: opened[0], project, source: c1.hash, target: c3.hash };
    await s.invoke("plugin:window|close", { label: opened[0] });
  });

  let branch;
  await s.step("a commit with two children: its children 110 px apart, newest on top, Delete faded", async () => {
    await s.invoke("switch_commit", { directory: dir, commitHash: c2.hash });
    branch = await s.commitFiles(dir, { "b.txt": "branch\n" }, "branch");
    await page.reload();
    await page.getByTestId("graph-node").filter({ hasText: "branch" }).waitFor();
    await waitUntil(async () => (await nodeBoxes(page)).length === 5, "four commits and the create node");
    const boxes = await nodeBoxes(page);
    const three = boxes.find((b) => b.msg === "three");
    const br = boxes.find((b) => b.msg === "branch");
    expect(three.x === br.x, `children in one generation: ${JSON.stringify(boxes)}`);
    expect(three.y - br.y === 110, `children 110 px apart: ${JSON.stringify(boxes)}`);
    expect(br.y < three.y, "the newer child is on top");
    await page.getByTestId("graph-node").filter({ hasText: "two" }).click({ button: "right" });
    const del = page.getByTestId("menu-delete");
    expect((await del.getAttribute("class")).includes("faded"), "Delete faded for a commit with two children");
    expect((await del.getAttribute("title")) === "undeletable：currently a working commit or has more than 1 child node", "its tooltip");
    await page.keyboard.press("Escape");
    await s.screenshot(page, "ui-relationship-branches.png");
  });

  await s.step("re-word from a node's pencil and delete a leaf from its right-click menu", async () => {
    const node = page.getByTestId("graph-node").filter({ hasText: "branch" });
    await node.hover();
    await node.getByTestId("node-edit").click();
    const area = page.locator(".node-editor-popover textarea");
    await area.fill("branch reworded");
    await area.press("Enter");
    await page.getByTestId("graph-node").filter({ hasText: "branch reworded" }).waitFor();
    await waitUntil(async () => (await s.commits(dir)).some((c) => c.message === "branch reworded"), "re-worded in the repository");
    const three = page.getByTestId("graph-node").filter({ hasText: "three" });
    await three.click({ button: "right" });
    await page.getByTestId("menu-delete").click();
    await page.getByTestId("delete-commit-confirm").click();
    await three.waitFor({ state: "detached" });
    await waitUntil(async () => !(await s.commits(dir)).some((c) => c.message === "three"), "deleted in the repository");
    // Put the branch back so the next checks see two children again.
    await s.invoke("switch_commit", { directory: dir, commitHash: c2.hash });
    await s.commitFiles(dir, { "a.txt": "3 again\n" }, "three again");
    await page.reload();
    await page.getByTestId("graph-node").filter({ hasText: "three again" }).waitFor();
  });

  await s.step("the timeline lists newest first; the branching commit leads to the relationship view", async () => {
    await chooseView(page, "timeline");
    const messages = await page.getByTestId("commit-row").getByTestId("message-text").allInnerTexts();
    expect(JSON.stringify(messages) === JSON.stringify(["three again", "branch reworded", "two", "one"]), `order: ${messages}`);
    const two = page.getByTestId("commit-row").filter({ hasText: "two" });
    expect((await two.getByTestId("commit-menu").count()) === 0, "no delete menu on the branching commit");
    s.branchButtons = {
      toView: await two.getByTestId("to-relationship-view").innerHTML(),
      menu: await page.getByTestId("commit-row").filter({ hasText: "one" }).getByTestId("commit-menu").innerHTML(),
    };
    await two.getByTestId("to-relationship-view").click();
    await page.locator("#relationship-graph-container").waitFor();
    expect((await page.evaluate(() => localStorage.getItem("project_view_type"))) === "logicMap", "view stored");
  });

  await s.step(
    "the button to the relationship view has its own icon, not the menu's",
    async () => {
      expect(s.branchButtons.toView !== s.branchButtons.menu, "the two buttons draw the same icon");
    },
  );

  await s.step(
    "the timeline's header row is outside the table body: a click there empties the selection",
    async () => {
      await chooseView(page, "timeline");
      await page.getByTestId("commit-row").filter({ hasText: "one" }).click();
      await page.locator('[data-selected-commit="true"]').waitFor();
      await page.locator(".commit-row.header").click({ position: { x: 300, y: 10 } });
      await waitUntil(async () => (await page.locator('[data-selected-commit="true"]').count()) === 0, "selection emptied", 2000);
    },
  );

  await s.step("the wheel zooms only with Ctrl held, within 0.1..1", async () => {
    await chooseView(page, "logicMap");
    const svg = page.getByTestId("graph-svg");
    const widthNow = async () => Number(await svg.getAttribute("width"));
    const full = await widthNow();
    const box = await page.locator("#relationship-graph-container").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 300);
    await page.waitForTimeout(300);
    expect((await widthNow()) === full, "a plain wheel does not zoom");
    await page.keyboard.down("Control");
    for (let i = 0; i < 8; i++) await page.mouse.wheel(0, 400);
    await page.keyboard.up("Control");
    const small = await waitUntil(async () => {
      const w = await widthNow();
      return w < full ? w : null;
    }, "zoomed out");
    expect(Math.abs(small - full * 0.1) < 2, `zoomed out to the 0.1 floor: ${small} of ${full}`);
    await page.keyboard.down("Control");
    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, -400);
    await page.keyboard.up("Control");
    await waitUntil(async () => (await widthNow()) === full, "zoomed back in, never past 1");
  });

  let consoleMark = 0;
  await s.step("zh-CN: the create node's hint and the header read Chinese", async () => {
    const empty = await s.project("空项目");
    await s.setSetting("language", "zh-CN");
    consoleMark = s.consoleLines.length;
    await openProject(s, page, empty);
    await page.getByTestId("create-node").getByText("文件夹无变更", { exact: true }).waitFor();
    const header = await page.locator(".app-header").innerText();
    expect(header.includes("视图"), `the view menu reads 视图: ${header}`);
    const hint = await page.locator(".create-hint").innerText();
    expect(hint.startsWith("修改于"), `hint begins with 修改于: ${hint}`);
    await s.screenshot(page, "ui-relationship-empty-zh-CN.png");
  });

  await s.step(
    "zh-CN: a project without commits reads 修改于 <folder> 修改文件",
    async () => {
      // A folder without files has no changes, so the create node shows the hint.
      const hint = await page.locator(".create-hint").innerText();
      expect(hint.trim().endsWith("修改文件"), `hint: ${hint}`);
    },
  );
  await s.step(
    "opening a project without commits or covers leaves the console quiet",
    async () => {
      const noise = s.consoleLines.slice(consoleMark).filter((l) => /404|head not found/.test(l));
      expect(noise.length === 0, `console: ${noise.join(" | ")}`);
    },
  );

  await s.step("zh-CN: two added and one deleted file read 新增2，删除1", async () => {
    const zh = await s.project("变更", { "old.txt": "o\n" });
    await s.commitFiles(zh.location, {}, "第一次");
    writeFiles(zh.location, { "a.txt": "a\n", "b.txt": "b\n", "old.txt": null });
    await openProject(s, page, zh);
    await waitUntil(async () => (await page.getByTestId("create-node").innerText()).includes("新增2，删除1"), "create node change text", 10000);
    await chooseView(page, "timeline");
    const placeholder = await page.getByTestId("working-copy-editor").locator("textarea").getAttribute("placeholder");
    expect(placeholder === "新增2，删除1，输入说明后按 ⏎ 存档", `placeholder: ${placeholder}`);
    await s.screenshot(page, "ui-timeline-changes-zh-CN.png");
    await chooseView(page, "logicMap");
  });

  await s.step("Remove Project from the page's menu returns to the list and unregisters it", async () => {
    await s.setSetting("language", "en-US");
    await openProject(s, page, project);
    await page.getByTestId("project-menu").click();
    await page.getByTestId("project-menu-remove").click();
    await page.getByText("Confirm Removal?", { exact: true }).waitFor();
    await page.getByText("The folder will not be removed, but commits will be cleared.").waitFor();
    await page.getByTestId("remove-confirm").click();
    await page.waitForURL((u) => u.pathname === "/");
    await page.locator("[data-sonner-toast]").filter({ hasText: "Remove project successful" }).first().waitFor();
    await waitUntil(async () => !(await s.invoke("get_projects")).some((p) => p.id === project.id), "unregistered");
  });
  expect(branch, "branch made");
  return context;
}
