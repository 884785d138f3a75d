"""A small WebDriver client (plain HTTP JSON) for driving the real program
through WebKitWebDriver."""

import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """One WebKitWebDriver process and at most one session on it."""

    def __init__(self, env):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                self._request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.1)
        self.close()
        raise WebDriverError("WebKitWebDriver did not start")

    def _request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.read().decode(errors='replace')}") from None

    def start(self, binary, args=()):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self._request("POST", "/session", caps)
        self.session = value["sessionId"]

    def _s(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def url(self):
        return self._s("GET", "/url")

    def execute(self, script, *args):
        return self._s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._s("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls a command through the page's API: ("ok", value) or ("err", text)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.keldra.invoke(arguments[0], arguments[1]).then("
            "  (v) => done(['ok', v]), (e) => done(['err', e]));", name, args or {})

    def wait_for(self, script, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    def end(self):
        if self.session is not None:
            try:
                self._s("DELETE", "")
            except (WebDriverError, OSError):
                pass
            self.session = None

    def close(self):
        self.end()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()



# ---- Elements, as a user reaches them (used by the tools flows) ----
# Attached to Driver here so the class above stays as it is.

_ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def _element(self, css):
    """The WebDriver reference of the first element matching the CSS selector."""
    return self._s("POST", "/element", {"using": "css selector", "value": css})[_ELEMENT]


def _click(self, css):
    self._s("POST", f"/element/{self.element(css)}/click", {})


def _type(self, css, text):
    """Types into the element as keystrokes (after what it holds)."""
    self._s("POST", f"/element/{self.element(css)}/value", {"text": text})


def _fill(self, css, text):
    """Empties a field, then types into it."""
    ref = self.element(css)
    self._s("POST", f"/element/{ref}/clear", {})
    self._s("POST", f"/element/{ref}/value", {"text": text})


def _text(self, css):
    """The rendered text of the element."""
    return self._s("GET", f"/element/{self.element(css)}/text")


def _screenshot_png(self, css=None):
    import base64
    path = "/screenshot" if css is None else f"/element/{self.element(css)}/screenshot"
    return base64.b64decode(self._s("GET", path))


Driver.element = _element
Driver.click = _click
Driver.type = _type
Driver.fill = _fill
Driver.text = _text
Driver.screenshot_png = _screenshot_png
