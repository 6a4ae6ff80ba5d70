// Starts the real program's bridge server on a temporary home and drives the pages
// in headless Chromium.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { chromium } from "playwright-core";

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** Starts `velmorant --serve` and resolves once it printed its address line. The
 *  server is started for tests: `queueDialog` answers its folder and file pickers. */
export async function startServer(binary, env) {
  const port = await freePort();
  const child = spawn(binary, ["--serve", `127.0.0.1:${port}`, "--queued-dialogs"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  // The server never outlives this script, however it ends.
  process.on("exit", () => child.exitCode === null && child.kill("SIGKILL"));
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const { url, token } = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address line within 20 s\n${out}\n${err}`)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/velmorant: serving (http:\/\/127\.0\.0\.1:\d+\/t\/([A-Za-z0-9_-]+)\/)/);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], token: m[2] });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`server ended with ${code}\n${out}\n${err}`));
    });
  });
  return {
    url,
    origin: `http://127.0.0.1:${port}`,
    token,
    child,
    output: () => out + err,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGTERM");
      }),
  };
}

/** The address of a page route (e.g. "/mini/simplified-project") as window `label`,
 *  under the server's token path. */
export function pageUrl(server, route = "/", label = "main") {
  const target = new URL(`${server.origin}/t/${server.token}${route}`);
  target.searchParams.set("window", label);
  return target.href;
}

/** A command call from outside the page, with the server's token. */
export async function invokeFrom(server, cmd, args = {}) {
  const res = await fetch(`${server.origin}/invoke`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmorant-Token": server.token },
    body: JSON.stringify({ cmd, args, window: "main" }),
  });
  const body = await res.json();
  if ("err" in body) throw new Error(body.err);
  return body.ok;
}

export async function launchBrowser() {
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args });
}

/** Queues the answer of the next folder or file picker (the server's virtual dialogs). */
export async function queueDialog(server, answer) {
  const res = await fetch(`${server.origin}/dialog`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmorant-Token": server.token },
    body: JSON.stringify({ answer }),
  });
  if (!res.ok) throw new Error(`dialog answer refused: ${res.status}`);
}

export function makeTempHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "velmorant-e2e-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    data: path.join(root, "data"),
    config: path.join(root, "config"),
    cache: path.join(root, "cache"),
    work: path.join(root, "work"),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  return dirs;
}

/** The environment of a program that keeps every file of its user inside `dirs` (makeTempHome). */
export function homeEnv(dirs, extra = {}) {
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    NO_AT_BRIDGE: "1",
    ...extra,
  };
}

// ---- a small PNG writer for the cover picture ----
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
export function writePng(file, width, height) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      raw[row + 1 + x * 3] = Math.round((x / width) * 255);
      raw[row + 2 + x * 3] = 120;
      raw[row + 3 + x * 3] = Math.round((y / height) * 255);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  fs.writeFileSync(file, png);
}
export function pngSize(file) {
  const b = fs.readFileSync(file);
  if (b.readUInt32BE(12) !== 0x49484452) throw new Error(`${file} is not a PNG`);
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
}
