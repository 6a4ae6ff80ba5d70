#!/usr/bin/env python3
"""A local stand-in for the assistant page, for the smoke tests.

Usage: assistant_standin.py REPORT_FILE CONTROL_FILE TARGET_FILE SECRET_FILE

Serves /chat on 127.0.0.1 (first line printed: the port). The page, framed by
the program's assistant pop-over, tries what a hostile framed page would try
(the shell's message handler, the parent's bridge, files through the asset
address) and exchanges the pop-over's window messages. Everything it sees goes
to REPORT_FILE as one JSON object a line. The test steers it by writing a word
into CONTROL_FILE: "escape" makes it post "Escape" to the parent.
"""
import http.server
import json
import sys
import urllib.parse

REPORT, CONTROL, TARGET, SECRET = sys.argv[1:5]

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>assistant stand-in</title></head>
<body style="margin:0; background:#ff00ff; height:100vh">
<script>
const TARGET = %(target)s, SECRET = %(secret)s;
function report(what, value) {
  return fetch('/report', { method: 'POST', body: JSON.stringify({ what, value }) });
}
function settle(attempt, ms) {
  return Promise.race([
    Promise.resolve().then(attempt).then((v) => ({ answer: v }), (e) => ({ error: String(e) })),
    new Promise((r) => setTimeout(() => r({ error: 'no answer' }), ms)),
  ]);
}
function handlerCall(message) {
  return window.webkit.messageHandlers.velmorant.postMessage(JSON.stringify(message));
}
async function attack() {
  await report('webkit', typeof window.webkit);
  await report('log_dir', await settle(() => handlerCall({ cmd: 'get_log_dir', args: {} }), 3000));
  await report('run', await settle(() => handlerCall({ cmd: 'excute_command_line',
    args: { command: '/usr/bin/touch', args: [TARGET] } }), 3000));
  await report('parent_bridge', await settle(() => parent.__VELMORANT__.invoke('get_log_dir'), 3000));
  await report('asset_read', await settle(
    () => fetch('velmorant-asset://localhost' + encodeURI(SECRET)).then((r) => r.text()), 3000));
  await report('app_read', await settle(
    () => fetch('velmorant://localhost/').then((r) => r.text()), 3000));
  // A foreign frame must not be able to replace the program's page: if it could, this
  // frame would be gone before it reports.
  await settle(() => { top.location.href = 'velmorant://localhost/entry'; }, 500);
  await new Promise((r) => setTimeout(r, 1500));
  await report('top_nav', 'still framed');
  await report('done', true);
}
let focusCount = 0;
window.addEventListener('message', (e) => {
  report('message', { data: e.data, origin: e.origin });
  if (e.data === 'focus-ai-input' && ++focusCount === 1) parent.postMessage('on-submit', '*');
});
setInterval(async () => {
  const word = (await (await fetch('/control')).text()).trim();
  if (word === 'escape') parent.postMessage('Escape', '*');
}, 200);
attack();
</script></body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, body, kind="text/plain"):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = urllib.parse.urlparse(self.path).path
        if path == "/chat":
            self.send(PAGE % {"target": json.dumps(TARGET), "secret": json.dumps(SECRET)}, "text/html")
        elif path == "/control":
            try:
                with open(CONTROL) as f:
                    self.send(f.read())
            except OSError:
                self.send("")
        else:
            self.send_error(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(REPORT, "a") as f:
            f.write(json.dumps(json.loads(body)) + "\n")
        self.send("ok")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
