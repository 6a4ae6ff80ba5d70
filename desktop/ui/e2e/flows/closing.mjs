// The main window's close request: the question while no behaviour is stored, mini
// mode, and quitting with the choice remembered (the program ends, so this runs last).
import { expect, waitUntil } from "./setup.mjs";

export default async function closingFlow(s) {
  await s.setSetting("closing_method", null);
  const context = await s.newContext("en-US");
  const page = await s.openWindow(context, "/");
  await page.locator("#create-project-button").waitFor();
  const requestClose = () => s.invoke("plugin:window|close", { label: "main" });
  const question = page.getByText("Close Velmorant", { exact: true });
  const visible = (label) => s.invoke("plugin:window|is_visible", { label }).catch(() => false);

  await s.step("without a stored behaviour the close asks; dismissing keeps the window and stores nothing", async () => {
    await requestClose();
    await question.waitFor();
    expect((await page.getByTestId("closing-to-mini").getAttribute("data-state")) === "checked", "Switch to Mini Mode chosen at first");
    await s.screenshot(page, "ui-closing-dialog-en-US.png");
    await page.keyboard.press("Escape");
    await question.waitFor({ state: "detached" });
    expect((await visible("main")) === true, "the main window stays");
    expect((await s.setting("closing_method")) == null, "nothing stored");
  });

  await s.step("Switch to Mini Mode without remembering collapses to the entry bar and asks again next time", async () => {
    await requestClose();
    await question.waitFor();
    await page.getByTestId("closing-confirm").click();
    await waitUntil(async () => (await visible("main")) === false && (await visible("entry")) === true, "collapsed mini mode");
    expect((await s.setting("closing_method")) == null, "nothing stored");
    await s.invoke("switch_to_main_mode", {});
    await waitUntil(() => visible("main"), "main window back");
    await requestClose();
    await question.waitFor();
    await page.keyboard.press("Escape");
  });

  await s.step("Exit with Do not remind again stores exits_app and ends the program with code 0", async () => {
    await requestClose();
    await question.waitFor();
    await page.getByTestId("closing-exit").click();
    await page.getByTestId("closing-remember").click();
    await page.getByTestId("closing-confirm").click();
    const code = await waitUntil(() => (s.server.child.exitCode === null ? null : { code: s.server.child.exitCode }), "the program ended", 10000);
    expect(code.code === 0, `exit code ${code.code}`);
    expect((await s.setting("closing_method")) === "exits_app", "exits_app stored before quitting");
  });
  return context;
}
