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

  await s.step("a folder of no project offers to link it; the button creates the project", async () => {
    s.setFinderFolder(folder);
    const notLinked = page.getByTestId("mini-not-linked");
    await notLinked.waitFor({ timeout: 5000 });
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

  await s.known(
    "the assistant pop-over sits 11 px right of the button's right edge and is not cut off",
    "the mini window's pop-over is placed 11 px to the left",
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
