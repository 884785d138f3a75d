"""A small WebDriver client (plain HTTP JSON) for driving the real program
through WebKitWebDriver."""

import base64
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


class Keys:
    """WebDriver key codes, for send_keys, keys and chord below."""
    NULL = "\ue000"
    BACKSPACE = "\ue003"
    ENTER = "\ue007"
    ESCAPE = "\ue00c"
    CONTROL = "\ue009"


class Driver:
    """One WebKitWebDriver process and at most one session on it."""

    def __init__(self, env):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        deadline = time.monotonic() + 60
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

    def screenshot_png(self, target=None):
        """A PNG of the page's viewport, or of one element."""
        path = "/screenshot" if target is None else f"/element/{self._el(target)}/screenshot"
        return base64.b64decode(self._s("GET", path))

    def screenshot(self, path):
        """Saves a PNG of the page's viewport."""
        with open(path, "wb") as f:
            f.write(self.screenshot_png())

    def window_rect(self):
        return self._s("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self._s("POST", "/window/rect", {"width": width, "height": height})

    def wait_for(self, script, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.1)

    # ---- Elements and input, as a user gives it ----
    # Clicks and keys go through the driver's own input path, so a hidden or
    # covered control refuses them as it would a person.

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def find(self, css):
        """The element matching a CSS selector (the first), as a driver reference."""
        return {self.ELEMENT: self._s("POST", "/element", {"using": "css selector", "value": css})[self.ELEMENT]}

    def find_all(self, css):
        return self._s("POST", "/elements", {"using": "css selector", "value": css})

    def _el(self, target):
        """The id of a target: a CSS selector, or an element from find or a script."""
        return (self.find(target) if isinstance(target, str) else target)[self.ELEMENT]

    def click(self, target):
        self._s("POST", f"/element/{self._revealed(target)}/click", {})

    def send_keys(self, target, text):
        self._s("POST", f"/element/{self._revealed(target)}/value", {"text": text})

    def clear(self, target):
        self._s("POST", f"/element/{self._revealed(target)}/clear", {})

    def _revealed(self, target):
        """The id of an element scrolled fully into view: the driver scrolls
        only what lies outside the window, so an element half under the edge
        of a scrolling pane counts as covered by what is below that edge."""
        el = {self.ELEMENT: self._el(target)}
        # An option has no box of its own: its select is what must show.
        self.execute("(arguments[0].closest('select') || arguments[0]).scrollIntoView({block: 'nearest'})", el)
        return el[self.ELEMENT]

    def type_into(self, target, text):
        """Empties a field, then types the text into it."""
        el = {self.ELEMENT: self._el(target)}
        self.clear(el)
        self.send_keys(el, text)

    def _in_view(self, target):
        el = {self.ELEMENT: self._el(target)}
        self.execute("arguments[0].scrollIntoView({block: 'center'})", el)
        return el

    def _perform(self, source):
        self._s("POST", "/actions", {"actions": [source]})
        self._s("DELETE", "/actions")

    def _pointer(self, steps):
        self._perform({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps})

    def hover(self, target):
        """Moves the pointer onto the element's centre."""
        steps = [{"type": "pointerMove", "origin": self._in_view(target), "x": 0, "y": 0}]
        self._pointer(steps)

    def click_at(self, target, dx, dy):
        """One click through the pointer, dx, dy pixels from the element's centre."""
        steps = [{"type": "pointerMove", "origin": self._in_view(target), "x": dx, "y": dy},
                 {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self._pointer(steps)

    def double_click(self, target):
        """Two clicks in a row through the pointer, as fast as the driver sends them."""
        steps = [{"type": "pointerMove", "origin": self._in_view(target), "x": 0, "y": 0}]
        steps += [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}] * 2
        self._pointer(steps)

    def text(self, target):
        return self._s("GET", f"/element/{self._el(target)}/text")

    def keys(self, text):
        """Types keys to whatever has the focus (keys such as Keys.ESCAPE included)."""
        steps = []
        for ch in text:
            steps += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self._perform({"type": "key", "id": "kbd", "actions": steps})

    def chord(self, modifier, key):
        """Presses key with a modifier held, e.g. chord(Keys.CONTROL, "l")."""
        steps = [{"type": "keyDown", "value": modifier}, {"type": "keyDown", "value": key},
                 {"type": "keyUp", "value": key}, {"type": "keyUp", "value": modifier}]
        self._perform({"type": "key", "id": "kbd", "actions": steps})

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
