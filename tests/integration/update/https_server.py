"""A small HTTPS server for the updater's tests, on 127.0.0.1 only.

Usage: https_server.py CERT KEY ROOT PORT_FILE

Serves the files under ROOT. ROOT/routes.json, read at every request, may
map a path to {"status": N, "file": NAME, "location": URL, "stall": true,
"trickle": SECONDS}; a trickled body is sent in small pieces spread evenly
over that many seconds.
Each request's path, Accept and User-Agent go to ROOT/requests.log. The
chosen port is written to PORT_FILE. The server ends by itself after two
minutes.
"""

import http.server
import json
import os
import ssl
import sys
import threading
import time

CERT, KEY, ROOT, PORT_FILE = sys.argv[1:5]
LIFETIME_S = 120


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "agent": self.headers.get("User-Agent")}) + "\n")
        route = self.routes().get(self.path, {})
        if route.get("stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"{")
            self.wfile.flush()
            # Silent until the client gives up (or the server's time is over).
            try:
                while self.connection.recv(1):
                    pass
            except OSError:
                pass
            return
        status = route.get("status", 200)
        body = b""
        name = route.get("file", self.path.lstrip("/"))
        path = os.path.realpath(os.path.join(ROOT, name))
        if status != 204 and not route.get("location"):
            if path.startswith(os.path.realpath(ROOT) + os.sep) and os.path.isfile(path):
                with open(path, "rb") as f:
                    body = f.read()
            elif "status" not in route:
                status = 404
        self.send_response(status)
        if route.get("location"):
            self.send_header("Location", route["location"])
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if route.get("trickle"):
            self.trickle(body, route["trickle"])
        else:
            self.wfile.write(body)

    def trickle(self, body, seconds, pieces=50):
        size = max(1, -(-len(body) // pieces))
        try:
            for start in range(0, len(body), size):
                self.wfile.write(body[start:start + size])
                self.wfile.flush()
                time.sleep(seconds / pieces)
        except OSError:
            pass  # the client gave up

    def routes(self):
        try:
            with open(os.path.join(ROOT, "routes.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(LIFETIME_S, lambda: os._exit(0)).start()
    tmp = PORT_FILE + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, PORT_FILE)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
