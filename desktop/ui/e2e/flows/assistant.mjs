// The assistant pop-over with a local stand-in page as its endpoint: the frame's
// address, the window messages both ways, the size limits and the language.
import http from "node:http";
import { expect, freePortOf, waitUntil } from "./setup.mjs";

/** A stand-in assistant page: it reports every message it receives and sends what
 *  the test asks for. */
async function standIn() {
  const received = [];
  const outbox = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/chat") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><body>assistant ${url.search}<script>
        addEventListener("message", (e) => fetch("/got", { method: "POST", body: String(e.data) }));
        setInterval(async () => {
          const r = await fetch("/next");
          const t = await r.text();
          if (t) parent.postMessage(t, "*");
        }, 100);
      </script></body>`);
    } else if (url.pathname === "/got") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        received.push(body);
        res.end();
      });
    } else if (url.pathname === "/next") {
      res.end(outbox.shift() ?? "");
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const port = await freePortOf(server);
  return { origin: `http://127.0.0.1:${port}`, received, send: (t) => outbox.push(t), close: () => server.close() };
}

export default async function assistantFlow(s) {
  const page0 = await standIn();
  await s.setSetting("endpoint", { China: page0.origin, Global: page0.origin });
  const context = await s.newContext("en-US");
  const page = await s.openWindow(context, "/");
  const box = page.getByTestId("assistant-box");
  const isOpen = async () => (await box.count()) > 0 && (await box.getAttribute("data-state")) === "open" && (await box.isVisible());

  await s.step("the button opens the pop-over with the endpoint's chat page and focuses its input", async () => {
    await page.locator("#ai-chat-button").click();
    await waitUntil(isOpen, "open");
    const src = await box.locator("iframe").getAttribute("src");
    expect(src === `${page0.origin}/chat?lang=en`, `frame address ${src}`);
    await waitUntil(() => page0.received.includes("focus-ai-input"), "focus-ai-input reached the page");
    const size = await box.boundingBox();
    expect(Math.round(size.width) === 400 && Math.round(size.height) === 552, `400 x 552: ${size.width} x ${size.height}`);
    await s.screenshot(page, "ui-assistant-main-en-US.png").catch(() => undefined);
  });

  await s.step("the frame's on-submit is answered; a message from another origin is ignored; Escape closes", async () => {
    page0.received.length = 0;
    page0.send("on-submit");
    await waitUntil(() => page0.received.includes("focus-ai-input"), "answered with focus-ai-input");
    await page.evaluate(() => window.postMessage("Escape", "*"));
    await page.waitForTimeout(300);
    expect(await isOpen(), "a message of the page's own origin does not close it");
    page0.send("Escape");
    await waitUntil(async () => !(await isOpen()), "closed by the frame's Escape");
  });

  await s.step("open_ai_chat toggles it; the pop-over cannot be made narrower than 400 px", async () => {
    await s.emit("open_ai_chat");
    await waitUntil(isOpen, "opened by the event");
    const r = await box.boundingBox();
    await page.mouse.move(r.x + 2, r.y + r.height / 2);
    await page.mouse.down();
    await page.mouse.move(r.x + 200, r.y + r.height / 2, { steps: 5 });
    await page.mouse.up();
    const after = await box.boundingBox();
    expect(Math.round(after.width) >= 400, `width kept at least 400: ${after.width}`);
    await s.emit("open_ai_chat");
    await waitUntil(async () => !(await isOpen()), "closed by the second event");
  });

  await s.step("on_window_show starts a new chat; zh-CN asks for the Chinese page", async () => {
    page0.received.length = 0;
    await s.emit("on_window_show", null, "main");
    await waitUntil(() => page0.received.includes("new-chat"), "new-chat reached the page");
    await s.setSetting("language", "zh-CN");
    await s.emit("on_window_show", null, "main");
    await waitUntil(async () => (await box.locator("iframe").getAttribute("src")) === `${page0.origin}/chat?lang=zh`, "Chinese address");
    await s.setSetting("language", "en-US");
  });
  page0.close();
  return context;
}
