#!/usr/bin/env python3
"""Tests of `velmorant --serve`: loopback only, the token on every request
(never in a cookie), Host and Origin, refusals from the headers alone, bounded
connections, the store's places, a command round trip, page events and events
on the server-sent-events stream."""
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM = sys.argv[1]


def fail(message):
    print("FAIL: bridge: " + message, file=sys.stderr)
    sys.exit(1)


def start(env, *options):
    proc = subprocess.Popen([PROGRAM, "--serve", "127.0.0.1:0", *options], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, text=True)
    line = proc.stdout.readline()
    m = re.fullmatch(r"velmorant: serving http://127\.0\.0\.1:(\d+)/t/([0-9a-f]{64})/\n", line)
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


def raw_request(port, head):
    """Sends the request head as bytes (a Host of its own) and reads the status line."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.sendall(head)
        first = s.recv(200).split(b"\r\n")[0]
        return int(first.split()[1]) if first.startswith(b"HTTP/1.1 ") else None
    finally:
        s.close()


def server_status(proc):
    """Threads and resident kilobytes of the server process."""
    fields = {}
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else ""
    return int(fields["Threads"]), int(fields["VmRSS"])


def check_page_and_token(port, token):
    base = "/t/%s" % token
    status, headers, page = request(port, "GET", base + "/?window=main")
    if status != 200 or b"<" not in page:
        fail("first page load under the token path: %d" % status)
    if any(k.lower() == "set-cookie" for k in headers):
        fail("the page load sets a cookie: %r" % headers)
    if headers.get("Referrer-Policy") != "no-referrer":
        fail("the tokened page may be sent on as a referrer: %r" % headers)
    status, _, body = request(port, "GET", base + "/project/abc")
    if status != 200 or body != page:
        fail("a route under the token path does not answer the page")
    # The page and its own compiled files are the same for everyone: they load from the absolute
    # addresses the page uses, and a reload finds the token in the page's own sessionStorage.
    for path in ["/", "/project/abc"] + [src.decode() for src in re.findall(rb'(?:src|href)="(/[^"]+)"', page)]:
        status, _, _ = request(port, "GET", path)
        if status != 200:
            fail("page file %s answered %d" % (path, status))
    # What reaches the back end or the user's files needs the token itself: a wrong one, the
    # token as a cookie or in the query do not do.
    for path, headers in [("/t/%s/" % ("0" * 64), {}), ("/t/%s/project/abc" % token[:-1], {}),
                          ("/events", {"Cookie": "velmorant_token=" + token}), ("/events?token=" + token, {}),
                          ("/t/%s/events" % token[1:], {}),
                          ("/__asset__/etc/hostname", {"Cookie": "velmorant_token=" + token}),
                          ("/__asset__/etc/hostname?token=" + token, {})]:
        status, _, _ = request(port, "GET", path, headers=headers)
        if status != 403:
            fail("GET %s %r answered %d" % (path, headers, status))


def check_host_and_origin(port, token):
    base = "/t/%s/" % token
    call = json.dumps({"cmd": "plugin:app|version"}).encode()
    # DNS rebinding: another site's name pointed at 127.0.0.1 arrives with that name as Host.
    for host in [b"attacker.example:%d" % port, b"attacker.example", b"localhost:%d" % port,
                 b"127.0.0.1:%d" % (port + 1), b"127.0.0.1", b""]:
        got = raw_request(port, b"GET " + base.encode() + b" HTTP/1.1\r\nHost: " + host + b"\r\n\r\n")
        if got != 403:
            fail("page with Host %r answered %r" % (host, got))
        got = raw_request(port, b"POST /invoke HTTP/1.1\r\nHost: " + host + b"\r\nX-Velmorant-Token: " +
                          token.encode() + b"\r\nContent-Length: %d\r\n\r\n" % len(call) + call)
        if got != 403:
            fail("call with Host %r answered %r" % (host, got))
    got = raw_request(port, b"GET / HTTP/1.1\r\n\r\n")
    if got != 403:
        fail("a request without Host answered %r" % got)
    auth = {"X-Velmorant-Token": token, "Content-Type": "application/json"}
    invoke = {"cmd": "plugin:app|version", "args": {}}
    for origin in ["http://127.0.0.1:%d" % (port + 1), "http://localhost:%d" % port, "null",
                   "https://127.0.0.1:%d" % port, "http://attacker.example"]:
        status, _, body = request(port, "POST", "/invoke", invoke, dict(auth, Origin=origin))
        if status != 403:
            fail("call from Origin %s answered %d %r" % (origin, status, body))
    status, _, body = request(port, "POST", "/invoke", invoke, dict(auth, Origin="http://127.0.0.1:%d" % port))
    if status != 200 or json.loads(body) != {"ok": "1.0.114"}:
        fail("call from the server's own page: %d %r" % (status, body))


def check_refused_before_the_body(proc, port):
    # The refusal comes from the headers: the server does not wait for a body it will not read.
    for head in [b"POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 67108864\r\n\r\n" % port,
                 b"POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Velmorant-Token: %s\r\n"
                 b"Content-Length: 67108864\r\n\r\n" % (port, b"0" * 64)]:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(head)
        try:
            first = s.recv(100)
        except socket.timeout:
            fail("a call without the token waits for its body")
        s.close()
        if not first.startswith(b"HTTP/1.1 403"):
            fail("a call without the token: %r" % first)
    # Bodies sent anyway are not kept.
    _, before = server_status(proc)
    chunk = b"x" * (1 << 20)

    def flood():
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            s.sendall(b"POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 67108864\r\n\r\n" % port)
            for _ in range(64):
                s.sendall(chunk)
        except OSError:
            pass  # the server hung up: that is the point
        finally:
            s.close()

    floods = [threading.Thread(target=flood) for _ in range(20)]
    for t in floods:
        t.start()
    peak = 0
    while any(t.is_alive() for t in floods):
        peak = max(peak, server_status(proc)[1])
        time.sleep(0.05)
    if peak - before > 200 * 1024:
        fail("20 calls without the token grew the server by %d KB" % (peak - before))


def check_connections_bounded(proc, port, token):
    # One slow client is let go at the header deadline, even when it keeps sending.
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET / HTTP/1.1\r\n")
    started = time.monotonic()
    closed = False
    while time.monotonic() - started < 25:
        try:
            s.sendall(b"X")
            s.settimeout(1)
            if s.recv(100) == b"":
                closed = True
                break
        except socket.timeout:
            continue
        except OSError:
            closed = True
            break
    s.close()
    if not closed:
        fail("a client sending its headers a byte a second is never let go")
    # Many slow clients hold a bounded number of threads.
    slow = []
    for _ in range(600):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", port))
        slow.append(c)
    time.sleep(1)
    for c in slow:
        try:
            c.send(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        except OSError:
            pass
    time.sleep(1)
    threads, _ = server_status(proc)
    for c in slow:
        c.close()
    if threads > 120:
        fail("600 slow connections keep %d threads" % threads)
    # Once they have gone, the server answers again.
    deadline = time.monotonic() + 30
    while True:
        try:
            status, _, body = request(port, "POST", "/invoke", {"cmd": "plugin:app|version"},
                                      {"X-Velmorant-Token": token})
            if status == 200:
                break
        except OSError:
            pass
        if time.monotonic() > deadline:
            fail("the server does not answer after the slow connections")
        time.sleep(0.5)


def check_streams_bounded(port, token):
    def open_stream():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", "/t/%s/events?window=main" % token)
        return conn, conn.getresponse()

    time.sleep(2)  # the stream of the test before was closed: its place comes back within a second
    streams = [open_stream() for _ in range(32)]
    if any(res.status != 200 for _, res in streams):
        fail("32 event streams: %r" % [res.status for _, res in streams])
    conn, res = open_stream()
    if res.status != 503:
        fail("an event stream past the limit answered %d" % res.status)
    res.close()
    conn.close()
    # Streams of pages that went away give their places back at once.
    for conn, res in streams:
        res.close()
        conn.close()
    deadline = time.monotonic() + 5
    while True:
        conn, res = open_stream()
        res.close()
        conn.close()
        if res.status == 200:
            break
        if time.monotonic() > deadline:
            fail("closed event streams keep their places")
        time.sleep(0.2)


def check_store_places(port, token, home, data):
    auth = {"X-Velmorant-Token": token, "Content-Type": "application/json"}

    def call(cmd, args):
        _, _, body = request(port, "POST", "/invoke", {"cmd": cmd, "args": args}, auth)
        return json.loads(body)

    outside = os.path.join(home, "outside")
    os.makedirs(outside, exist_ok=True)
    with open(os.path.join(outside, "secret.json"), "w") as f:
        json.dump({"password": "hunter2"}, f)
    with open(os.path.join(outside, "keep.txt"), "w") as f:
        f.write("mine")
    os.makedirs(data, exist_ok=True)
    os.symlink(outside, os.path.join(data, "link"))
    escapes = [os.path.join(outside, "secret.json"), os.path.join(data, "..", "outside", "secret.json"),
               "../outside/secret.json", "link/secret.json", os.path.join(data, "link", "secret.json"),
               "/etc/passwd"]
    for path in escapes:
        got = call("plugin:store|get", {"path": path, "key": "password"})
        if "err" not in got:
            fail("store read outside the allowed places: %s -> %r" % (path, got))
    for path in [os.path.join(outside, "keep.txt"), os.path.join(outside, "new", "x.json"),
                 os.path.join(data, "..", "outside", "keep.txt"), "../outside/keep.txt", "link/keep.txt"]:
        set_ = call("plugin:store|set", {"path": path, "key": "k", "value": 1})
        save = call("plugin:store|save", {"path": path})
        if "err" not in set_ or "err" not in save:
            fail("store write outside the allowed places: %s -> %r %r" % (path, set_, save))
    with open(os.path.join(outside, "keep.txt")) as f:
        if f.read() != "mine":
            fail("a store replaced a file outside the allowed places")
    if os.path.exists(os.path.join(outside, "new")):
        fail("a store made a folder outside the allowed places")
    # Inside the application-data directory the store works, by absolute or relative name.
    settings = os.path.join(data, ".settings.dat")
    for path in [settings, ".settings.dat"]:
        if call("plugin:store|set", {"path": path, "key": "language", "value": "en-US"}) != {"ok": None}:
            fail("store set in the data directory: %s" % path)
        if call("plugin:store|save", {"path": path}) != {"ok": None}:
            fail("store save in the data directory: %s" % path)
    with open(settings) as f:
        if json.load(f).get("language") != "en-US":
            fail("the settings store was not written")


def check_local_file(port, token, home):
    auth = {"X-Velmorant-Token": token, "Content-Type": "application/json"}
    picture = os.path.join(home, "tmp", "pic.png")
    with open(picture, "wb") as f:
        f.write(b"\x89PNG....")
    _, _, body = request(port, "POST", "/invoke", {"cmd": "plugin:asset|url", "args": {"path": picture}}, auth)
    url = json.loads(body).get("ok", "")
    if not url.startswith("/t/%s/__asset__/" % token):
        fail("local file address %r" % url)
    status, _, data = request(port, "GET", url)
    if status != 200 or data != b"\x89PNG....":
        fail("local file under the token path: %d" % status)
    status, _, _ = request(port, "GET", url[len("/t/") + len(token):])
    if status != 403:
        fail("local file without the token answered %d" % status)


def main():
    home = tempfile.mkdtemp(prefix="velmorant-bridge-")
    data = home + "/data/com.tolvane.velmorant-lite"
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", TMPDIR=home + "/tmp")
    os.makedirs(home + "/tmp")

    refused = subprocess.run([PROGRAM, "--serve", "0.0.0.0:8123"], capture_output=True, text=True, env=env,
                             timeout=20)
    if refused.returncode == 0 or "loopback" not in refused.stderr:
        fail("a non-loopback address was not refused: %r" % refused.stderr)

    proc, port, token = start(env)
    try:
        check_page_and_token(port, token)
        check_host_and_origin(port, token)

        invoke = {"cmd": "plugin:app|version", "args": {}, "window": "main"}
        status, _, _ = request(port, "POST", "/invoke", invoke, {"Cookie": "velmorant_token=" + token})
        if status != 403:
            fail("POST with the cookie only answered %d" % status)
        status, _, _ = request(port, "POST", "/invoke", invoke, {"X-Velmorant-Token": token[:-1] + "x"})
        if status != 403:
            fail("POST with a wrong token answered %d" % status)
        status, _, _ = request(port, "POST", "/t/%s/invoke" % token, invoke)
        if status != 403:
            fail("POST with the token in the path only answered %d" % status)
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
        conn.request("GET", "/t/%s/events?window=mini" % token)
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
        stream.close()
        conn.close()
        status, _, _ = request(port, "GET", "/events?window=main")
        if status != 403:
            fail("event stream without token answered %d" % status)

        check_streams_bounded(port, token)
        check_store_places(port, token, home, data)
        check_local_file(port, token, home)

        # Queued dialog answers are for browser tests only: without the option they do not exist,
        # and a dialog answers null, as if cancelled.
        status, _, body = request(port, "POST", "/dialog", {"answer": "/"}, auth)
        if status != 404:
            fail("POST /dialog without the test option answered %d %r" % (status, body))
        status, _, body = request(port, "POST", "/invoke", {"cmd": "plugin:dialog|open",
                                                            "args": {"directory": True}}, auth)
        if json.loads(body) != {"ok": None}:
            fail("dialog without a queued answer: %r" % body)
        status, _, body = request(port, "POST", "/invoke", {"cmd": "plugin:fs|exists", "args": {"path": "/etc"}},
                                  auth)
        if "err" not in json.loads(body):
            fail("/ became an allowed place: %r" % body)

        check_refused_before_the_body(proc, port)
        check_connections_bounded(proc, port, token)
    finally:
        proc.kill()
        proc.wait()

    proc, port, token = start(env, "--queued-dialogs")
    try:
        auth = {"X-Velmorant-Token": token, "Content-Type": "application/json"}
        status, _, body = request(port, "POST", "/dialog", {"answer": "/tmp/picked"}, auth)
        if status != 200:
            fail("POST /dialog with the test option: %d %r" % (status, body))
        status, _, body = request(port, "POST", "/invoke", {"cmd": "plugin:dialog|open",
                                                            "args": {"directory": True}}, auth)
        if json.loads(body) != {"ok": "/tmp/picked"}:
            fail("queued dialog answer: %r" % body)
    finally:
        proc.kill()
        proc.wait()
    print("ok: bridge server: loopback only, token in path and header (no cookie), Host and Origin, refused "
          "before the body, bounded connections, store places, round trip, events on the stream, test dialogs")


main()
