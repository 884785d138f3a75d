"""A scripted HTTPS stand-in for the breached-password range API.

The first path components pick the behaviour; the rest is the request path
the client appends ("/range/XXXXX"). Every request is logged as one JSON line
(path and headers). Prints its port on stdout once it listens, and ends by
itself after two minutes.

  /ok/NAME/range/P            200 with the file NAME of the bodies folder
  /only/PREFIX/NAME/range/P   as /ok when P == PREFIX, else 404
  /status/CODE/NAME/range/P   status CODE with the file NAME as body
  /redirect/SCHEME/NAME/...   302 to SCHEME://127.0.0.1:PORT/ok/NAME/...
  /slowhead/NAME/range/P      no answer, until the client gives up
  /slowbody/range/P           a 200 head promising 1000 bytes, 10 sent, then silence until the client gives up
  /big/N/range/P              200 with N bytes: a matching line, then padding rows
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading

MATCH = b"1E4C9B93F3F0682250B6CF8331B7EE68FD8:42\n"  # suffix of SHA-1("password")
PAD = b"0000000000000000000000000000000000A:0\n"
LIFETIME_S = 120


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code not in (204, 304):
            self.wfile.write(body)

    def silence(self):
        """Sends nothing more until the client hangs up."""
        try:
            while self.connection.recv(1):
                pass
        except OSError:
            pass
        self.close_connection = True

    def body_file(self, name):
        with open(os.path.join(self.server.bodies, name), "rb") as f:
            return f.read()

    def do_GET(self):
        with self.server.log_lock, open(self.server.log, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        parts = self.path.split("/")[1:]
        kind = parts[0]
        if kind == "ok":
            self.send(200, self.body_file(parts[1]))
        elif kind == "only":
            if parts[-1] == parts[1]:
                self.send(200, self.body_file(parts[2]))
            else:
                self.send(404, b"not here")
        elif kind == "status":
            self.send(int(parts[1]), self.body_file(parts[2]))
        elif kind == "redirect":
            rest = "/".join(parts[2:])
            where = "%s://127.0.0.1:%d/ok/%s" % (parts[1], self.server.server_address[1], rest)
            self.send(302, b"", [("Location", where)])
        elif kind == "slowhead":
            self.silence()
        elif kind == "slowbody":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(PAD[:10])
            self.wfile.flush()
            self.silence()
        elif kind == "big":
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(MATCH)
            padding = n - len(MATCH)
            block = PAD * 4096
            while padding > 0:
                chunk = block[: min(len(block), padding)]
                self.wfile.write(chunk)
                padding -= len(chunk)
        else:
            self.send(400, b"unknown")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--bodies", required=True)
    p.add_argument("--log", required=True)
    a = p.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.bodies = a.bodies
    server.log = a.log
    server.log_lock = threading.Lock()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Timer(LIFETIME_S, lambda: os._exit(0)).start()
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
