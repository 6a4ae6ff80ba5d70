#!/usr/bin/env python3
"""A loopback HTTPS release server for the updater tests.

Serves the files of ROOT. Two paths misbehave on purpose:
  /hang/...       accepts the request and never answers
  /truncated/...  announces the file's full length, sends half of it, closes
  /redirect/...   sends the client to the rest of the path on this server
  /redirect-http/... and /redirect-elsewhere/...  the same over plain http, or
                  under the name "localhost" (the same server, another host name)
Prints "PORT <n>" once listening.
"""
import http.server
import os
import ssl
import sys
import threading
import time

root, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/hang/"):
            time.sleep(3600)
            return
        for prefix, base in (("/redirect/", "https://127.0.0.1"), ("/redirect-http/", "http://127.0.0.1"),
                             ("/redirect-elsewhere/", "https://localhost")):
            if self.path.startswith(prefix):
                self.send_response(302)
                self.send_header("Location", "%s:%d/%s" % (base, self.server.server_address[1],
                                                           self.path[len(prefix):]))
                self.send_header("Content-Length", "9")
                self.end_headers()
                self.wfile.write(b"elsewhere")
                return
        if self.path.startswith("/truncated/"):
            path = os.path.join(root, self.path[len("/truncated/"):])
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()  # ends when the test closes our standard input
