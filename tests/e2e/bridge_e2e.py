"""The browser bridge end to end: the real program serves its vault, and the
same executable, started the way a browser starts a native-messaging host,
relays framed requests to it.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 bridge_e2e.py <keldra> <case>"""

import json
import os
import select
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, run_cases  # noqa: E402

PASSWORD = "correct horse battery staple"
ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"
LOGIN = {"name": "Forum", "username": "alice", "password": "s3cret-Pw", "url": "https://forum.example.org/login",
         "note": "", "autofill": True}
OTHER = {"name": "Bank", "username": "bob", "password": "other-Pw", "url": "https://bank.example.com/",
         "note": ""}


class Relay:
    """The program as a native-messaging host: frames on its stdin and stdout."""

    def __init__(self, keldra, env):
        self.proc = subprocess.Popen([keldra, ORIGIN], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)

    def _read(self, n, timeout):
        out = b""
        while len(out) < n:
            ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
            check(ready, "the relay did not answer")
            chunk = os.read(self.proc.stdout.fileno(), n - len(out))
            check(chunk, "the relay closed its output")
            out += chunk
        return out

    def ask(self, request, timeout=30):
        body = json.dumps(request).encode()
        self.proc.stdin.write(struct.pack("=I", len(body)) + body)
        self.proc.stdin.flush()
        (length,) = struct.unpack("=I", self._read(4, timeout))
        return self._read(length, timeout).decode()

    def close(self):
        """Ends the relay the way a browser does, by closing its input."""
        self.proc.stdin.close()
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def case_round_trip(c):
    # A runtime folder of the case's own, so that parallel cases each serve
    # their own bridge socket.
    runtime = os.path.join(c.root, "run")
    os.makedirs(runtime, mode=0o700)
    c.env["XDG_RUNTIME_DIR"] = runtime
    d = c.launch()
    check(d.invoke("create_vault", {"masterPassword": PASSWORD, "level": "normal", "withRecovery": False})[0] == "ok",
          "create_vault")
    for entry in (LOGIN, OTHER):
        check(d.invoke("add_entry", {"input": entry})[0] == "ok", f"add_entry {entry['name']}")
    check(d.invoke("bridge_serving") == ["ok", True], "bridge not serving")

    relay = Relay(c.keldra, c.env)
    try:
        check(relay.ask({"action": "ping"}) == '{"ok":true,"unlocked":true}', "ping")
        # No pairing window is open yet.
        check(relay.ask({"action": "associate", "client": "e2e"}) == '{"ok":false,"error":"e.denied"}',
              "associate without a window")
        check(d.invoke("bridge_pair") == ["ok", None], "bridge_pair")
        paired = json.loads(relay.ask({"action": "associate", "client": "e2e"}))
        check(list(paired) == ["ok", "assoc", "secret"] and paired["ok"], f"associate: {paired}")
        check(len(paired["assoc"]) == 16 and len(paired["secret"]) == 43, f"credentials {paired}")
        # The window admitted one browser and is closed again.
        check(relay.ask({"action": "associate", "client": "e2e-2"}) == '{"ok":false,"error":"e.denied"}',
              "a second browser paired in one window")
        links = d.invoke("bridge_list")
        check(links[0] == "ok" and [link["id"] for link in links[1]] == [paired["assoc"]], f"bridge_list {links}")

        creds = {"assoc": paired["assoc"], "secret": paired["secret"]}
        reply = relay.ask({"action": "query", **creds, "url": "https://forum.example.org/account"})
        answer = json.loads(reply)
        check(answer["ok"] and len(answer["entries"]) == 1, f"query: {reply}")
        entry = answer["entries"][0]
        check(list(entry) == ["id", "name", "username", "url", "autofill"], f"entry members {entry}")
        check((entry["name"], entry["username"], entry["url"], entry["autofill"])
              == ("Forum", "alice", LOGIN["url"], True), f"entry {entry}")
        check("s3cret-Pw" not in reply, "a query reply carries a password")
        check(relay.ask({"action": "secret", **creds, "id": entry["id"]}) == '{"ok":true,"password":"s3cret-Pw"}',
              "secret")
        check(relay.ask({"action": "query", **creds, "url": "https://elsewhere.example.net/"})
              == '{"ok":true,"entries":[]}', "query without a match")

        unauthorized = '{"ok":false,"error":"e.unauthorized"}'
        other_secret = paired["secret"][:-1] + ("B" if paired["secret"].endswith("A") else "A")
        wrong = [{"assoc": paired["assoc"], "secret": other_secret}, {"assoc": "0" * 16, "secret": paired["secret"]}]
        for bad in wrong:
            check(relay.ask({"action": "query", **bad, "url": LOGIN["url"]}) == unauthorized, f"query with {bad}")
            check(relay.ask({"action": "secret", **bad, "id": entry["id"]}) == unauthorized, f"secret with {bad}")
        check(relay.ask({"action": "query", "assoc": paired["assoc"], "url": 1}) == '{"ok":false,"error":"e.badRequest"}',
              "bad request")

        # Credentials outlive locking; a locked vault answers "e.locked".
        check(d.invoke("lock_vault") == ["ok", None], "lock_vault")
        check(relay.ask({"action": "query", **creds, "url": LOGIN["url"]}) == '{"ok":false,"error":"e.locked"}',
              "query while locked")
        check(relay.ask({"action": "ping"}) == '{"ok":true,"unlocked":false}', "ping while locked")
        check(d.invoke("unlock_vault", {"masterPassword": PASSWORD}) == ["ok", None], "unlock_vault")
        check(json.loads(relay.ask({"action": "query", **creds, "url": LOGIN["url"]}))["entries"][0]["id"]
              == entry["id"], "query after unlocking again")

        # A revoked browser is refused.
        check(d.invoke("bridge_revoke", {"id": paired["assoc"]}) == ["ok", None], "bridge_revoke")
        check(relay.ask({"action": "query", **creds, "url": LOGIN["url"]}) == unauthorized, "query after revoke")
    finally:
        check(relay.close() == 0, "the relay did not end cleanly when its input closed")

    # With no program serving the socket the relay answers for it.
    empty = os.path.join(c.root, "run-empty")
    os.makedirs(empty, mode=0o700)
    lonely = Relay(c.keldra, dict(c.env, XDG_RUNTIME_DIR=empty))
    try:
        check(lonely.ask({"action": "ping"}) == '{"ok":false,"error":"e.appClosed"}', "relay without a program")
    finally:
        lonely.close()


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
