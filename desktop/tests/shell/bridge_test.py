#!/usr/bin/env python3
"""Tests of `velmorant --serve`: loopback only, the token on every request,
a command round trip, page events and events on the server-sent-events stream."""
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

PROGRAM = sys.argv[1]


def fail(message):
    print("FAIL: bridge: " + message, file=sys.stderr)
    sys.exit(1)


def start(env):
    proc = subprocess.Popen([PROGRAM, "--serve", "127.0.0.1:0"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, text=True)
    line = proc.stdout.readline()
    m = re.fullmatch(r"velmorant: serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n", line)
    if not m:
        proc.kill()
        fail("unexpected first line %r" % line)
    return proc, int(m.group(1)), m.group(2)


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    conn.request(method, path, body=None if body is None else json.dumps(body), headers=headers or {})
    res = conn.getresponse()
    data = res.read()
    conn.close()
    return res.status, dict(res.getheaders()), data


def main():
    home = tempfile.mkdtemp(prefix="velmorant-bridge-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", TMPDIR=home)

    refused = subprocess.run([PROGRAM, "--serve", "0.0.0.0:8123"], capture_output=True, text=True, env=env,
                             timeout=20)
    if refused.returncode == 0 or "loopback" not in refused.stderr:
        fail("a non-loopback address was not refused: %r" % refused.stderr)

    proc, port, token = start(env)
    try:
        status, _, _ = request(port, "GET", "/")
        if status != 403:
            fail("page without token answered %d" % status)
        status, _, _ = request(port, "GET", "/?token=" + "0" * 64)
        if status != 403:
            fail("page with a wrong token answered %d" % status)
        status, headers, body = request(port, "GET", "/?token=%s&window=main" % token)
        cookie = headers.get("Set-Cookie", "")
        if status != 200 or not cookie.startswith("velmorant_token=%s;" % token) or "HttpOnly" not in cookie \
                or "SameSite=Strict" not in cookie:
            fail("first page load: %d %r" % (status, cookie))
        page = body
        status, _, body = request(port, "GET", "/project/abc", headers={"Cookie": "velmorant_token=" + token})
        if status != 200 or body != page:
            fail("a route does not answer the page")

        invoke = {"cmd": "plugin:app|version", "args": {}, "window": "main"}
        status, _, _ = request(port, "POST", "/invoke", invoke, {"Cookie": "velmorant_token=" + token})
        if status != 403:
            fail("POST with the cookie only answered %d" % status)
        status, _, _ = request(port, "POST", "/invoke", invoke, {"X-Velmorant-Token": token[:-1] + "x"})
        if status != 403:
            fail("POST with a wrong token answered %d" % status)
        auth = {"X-Velmorant-Token": token, "Content-Type": "application/json"}
        status, _, body = request(port, "POST", "/invoke", invoke, auth)
        if status != 200 or json.loads(body) != {"ok": "1.0.114"}:
            fail("plugin round trip: %d %r" % (status, body))
        status, _, body = request(port, "POST", "/invoke", {"cmd": "get_projects", "args": {}}, auth)
        if json.loads(body) != {"ok": []}:
            fail("get_projects: %r" % body)
        status, _, body = request(port, "POST", "/invoke", {"cmd": "Open", "args": {}}, auth)
        if json.loads(body) != {"err": "command Open not found"}:
            fail("rejection: %r" % body)

        # The event stream: a page's event and the back end's own events arrive.
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        conn.request("GET", "/events?window=mini", headers={"Cookie": "velmorant_token=" + token})
        stream = conn.getresponse()
        if stream.status != 200 or "text/event-stream" not in stream.getheader("Content-Type", ""):
            fail("event stream: %d" % stream.status)
        messages = []
        done = threading.Event()

        def read():
            for raw in stream:
                line = raw.decode().rstrip("\n")
                if line.startswith("data: "):
                    messages.append(json.loads(line[6:]))
                    if len(messages) >= 4:
                        done.set()
                        return

        threading.Thread(target=read, daemon=True).start()
        status, _, body = request(port, "POST", "/emit", {"event": "refresh_projects", "payload": {}, "target": "*"},
                                  auth)
        if status != 200 or json.loads(body) != {}:
            fail("emit: %d %r" % (status, body))
        status, _, body = request(port, "POST", "/invoke", {"cmd": "switch_to_mini_mode",
                                                            "args": {"expanded": True, "projectId": "P1"}}, auth)
        if json.loads(body) != {"ok": None}:
            fail("switch_to_mini_mode: %r" % body)
        if not done.wait(10):
            fail("events on the stream: %r" % messages)
        want = [{"event": "refresh_projects", "windowLabel": "*", "payload": {}},
                {"event": "on_window_show", "windowLabel": "mini", "payload": None},
                {"event": "change_router", "windowLabel": "mini", "payload": "P1"},
                {"event": "change_router", "windowLabel": "entry", "payload": "P1"}]
        if messages != want:
            fail("stream messages %r" % messages)
        status, _, _ = request(port, "GET", "/events?window=main")
        if status != 403:
            fail("event stream without token answered %d" % status)

        status, _, body = request(port, "POST", "/dialog", {"answer": "/tmp/picked"}, auth)
        status, _, body = request(port, "POST", "/invoke", {"cmd": "plugin:dialog|open",
                                                            "args": {"directory": True}}, auth)
        if json.loads(body) != {"ok": "/tmp/picked"}:
            fail("queued dialog answer: %r" % body)
        print("ok: bridge server: loopback only, token refused and accepted, round trip, events on the stream")
    finally:
        proc.kill()
        proc.wait()


main()
