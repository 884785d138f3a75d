"""End-to-end checks of the desktop program, driven through WebKitWebDriver.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 shell_e2e.py <keldra> <case>
Each case gets its own XDG folders."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Case, check, run_cases, sent, track_calls, wait_answered  # noqa: E402

POLICY = ("default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' {hashes}; "
          "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")

FETCH = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(
  (r) => done([r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')]),
  (e) => done(['error', String(e)]));
"""


def visibility(d):
    return d.execute("return document.visibilityState")


def wait_visibility(d, state):
    return d.wait_for(f"return document.visibilityState === '{state}'", timeout=10)


def case_page_served(c):
    d = c.launch()
    check(d.url() == "keldra://localhost/index.html", f"start url {d.url()}")
    status, ctype, policy = d.execute_async(FETCH, "/")
    check(status == 200 and ctype.startswith("text/html"), f"page answer {status} {ctype}")
    hashes = d.execute_async(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(Array.from(arguments[0], (p) => fetch(p).then((r) => r.arrayBuffer())"
        "  .then((b) => crypto.subtle.digest('SHA-256', b))"
        "  .then((h) => \"'sha256-\" + btoa(String.fromCharCode(...new Uint8Array(h))) + \"'\")))"
        ".then(done, (e) => done(String(e)));",
        d.execute("return Array.from(document.scripts, (s) => new URL(s.src).pathname).filter((p) => p.endsWith('.js'))"))
    check(isinstance(hashes, list), f"script digests: {hashes}")
    for h in hashes:
        check(h in policy, f"policy lacks the hash {h}: {policy}")
    check(policy.startswith("default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' 'sha256-"),
          f"policy {policy}")
    check(policy.endswith("connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
                          "frame-ancestors 'none'"), f"policy {policy}")
    # An unknown path falls back to the page; scripts carry no policy.
    status, ctype, policy = d.execute_async(FETCH, "/settings")
    check(status == 200 and ctype.startswith("text/html") and policy, f"fallback {status} {ctype}")
    script = d.execute("return Array.from(document.scripts, (s) => new URL(s.src).pathname)[0]")
    status, ctype, policy = d.execute_async(FETCH, script)
    check(status == 200 and ctype == "text/javascript" and policy is None, f"script {status} {ctype} {policy}")
    # The policy holds: an inline script does not run, an inline style does not apply.
    refused = d.execute(
        "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
        "document.head.appendChild(s);"
        "const p = document.createElement('p'); document.body.appendChild(p);"
        "p.innerHTML = '<span style=\"color: rgb(1, 2, 3)\">x</span>';"
        "const color = getComputedStyle(p.firstChild).color; p.remove();"
        "return [window.__inline === undefined, color !== 'rgb(1, 2, 3)'];")
    check(refused == [True, True], f"inline script/style ran: {refused}")
    # No new windows, not even of the app origin.
    check(d.execute("return window.open('keldra://localhost/index.html') === null"), "a new window opened")
    # Navigation away from the app origin is refused. The program decides
    # before it answers a command sent after the navigation has begun, and the
    # driver waits for a navigation under way before its next command.
    d.execute("window.e2eStay = true; location.href = 'https://127.0.0.1:9/';")
    d.execute_async("const done = arguments[arguments.length - 1];"
                    "setTimeout(() => setTimeout(() => window.keldra.invoke('app_version').then(done, done)));")
    check(d.url().startswith("keldra://localhost/") and d.execute("return window.e2eStay === true"),
          f"navigated to {d.url()}")


def case_commands(c):
    d = c.launch()
    check(d.invoke("app_version") == ["ok", "0.58.57"], "app_version")
    check(d.invoke("no_such_command") == ["err", "Command no_such_command not found"], "unknown command")
    check(d.invoke("window.set_title", {"title": "x"}) == ["err", "Command window.set_title not allowed by ACL"],
          "refused operation")
    check(d.invoke("clipboard.read_text") == ["err", "Command clipboard.read_text not allowed by ACL"],
          "clipboard read")
    # Many calls in flight at once each get their own answer, whether it is
    # given at once, by a worker or by the refusal of an unknown name.
    answers = d.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const name = (i) => ['x' + i, 'app_version', 'is_unlocked'][i % 3];"
        "Promise.allSettled(Array.from({length: 21}, (_, i) => window.keldra.invoke(name(i))))"
        ".then((r) => done(r.map((x) => (x.status === 'fulfilled' ? x.value : x.reason))));")
    expected = [[f"Command x{i} not found", "0.58.57", False][i % 3] for i in range(21)]
    check(answers == expected, f"concurrent answers {answers}")


def case_window(c):
    d = c.launch()
    check(visibility(d) == "visible", "window not shown at start")
    size = d.execute("return [window.innerWidth, window.innerHeight]")
    check(size == [900, 640], f"first size {size}")
    check(d.invoke("window.close") == ["ok", None], "close")
    check(wait_visibility(d, "hidden"), "close did not hide")
    check(d.invoke("app_version") == ["ok", "0.58.57"], "program ended on close")
    # A second launch exits 0 and brings the first window back.
    check(c.second_launch() == 0, "second launch status")
    check(wait_visibility(d, "visible"), "second launch did not show the window")


MOUSE_LOG = """
if (!window.e2eMouse) {
  window.e2eMouse = [];
  for (const type of ['mousedown', 'mouseup']) document.addEventListener(type, () => window.e2eMouse.push(type), true);
}
window.e2eMouse.length = 0;
"""


def drag(d, x, y, dx, dy):
    """Presses at (x, y) on the screen and moves by (dx, dy) step by step.
    The page has handled the press, and the program answered what it sent
    for it (a window move), before the pointer moves."""
    d.execute(MOUSE_LOG)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True)
    check(d.wait_for("return window.e2eMouse.includes('mousedown')"), "the page did not see the press")
    wait_answered(d)
    for step in (1, 2, 3, 4):
        subprocess.run(["xdotool", "mousemove", str(x + dx * step // 4), str(y + dy * step // 4)], check=True)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def position(d):
    return d.execute("return [window.screenX, window.screenY]")


def case_drag_region(c):
    d = c.launch()
    # An element of the page marked as the drag region moves the window.
    d.execute("const bar = document.createElement('div'); bar.setAttribute('data-keldra-drag-region', '');"
              "bar.style.position = 'fixed'; bar.style.left = '0'; bar.style.top = '0';"
              "bar.style.width = '100%'; bar.style.height = '30px'; bar.style.zIndex = '99999';"
              "document.body.appendChild(bar);"
              "const plain = bar.cloneNode(); plain.removeAttribute('data-keldra-drag-region');"
              "plain.style.top = '200px'; document.body.appendChild(plain);")
    track_calls(d)
    x, y = position(d)
    # Not a drag region: the page gets the whole gesture and asks for no move.
    drag(d, x + 300, y + 210, 100, 100)
    check(d.wait_for("return window.e2eMouse.includes('mouseup')"), "the page did not see the release")
    wait_answered(d)
    check(sent(d, "window.start_dragging") == 0 and position(d) == [x, y], "a plain element moved the window")
    drag(d, x + 300, y + 15, 100, 100)
    check(sent(d, "window.start_dragging") == 1, "the drag region asked for no move")
    check(d.wait_for(f"return window.screenX === {x + 100} && window.screenY === {y + 100}", timeout=30),
          f"window at {position(d)} after a drag from {[x, y]}")


def case_startup_hidden(c):
    d = c.launch("--startup")
    # The window is shown or not while the program starts, before the page
    # loads; a visibility change would reach the page ahead of this answer.
    check(d.invoke("app_version") == ["ok", "0.58.57"], "page not running while hidden")
    check(visibility(d) == "hidden", "--startup showed the window")
    check(c.second_launch("--startup") == 0, "second launch status")
    check(wait_visibility(d, "visible"), "second launch did not show the window")


def case_hidden_timers(c):
    # The idle lock, the sync tick and the push run on the page's timers:
    # they must keep their pace while the window is hidden in the tray.
    d = c.launch()
    check(d.invoke("window.close") == ["ok", None], "close")
    check(wait_visibility(d, "hidden"), "close did not hide")
    # Each tick is stamped with the page's own clock, so the count does not
    # depend on how quickly the driver reads it.
    d.execute("window.e2eTicks = []; window.e2eHidden = performance.now();"
              "setInterval(() => window.e2eTicks.push(performance.now()), 250);")
    # A throttled view keeps the pace for a moment after hiding, then slows
    # to one timer a second: count from 2 s to 6 s after hiding.
    check(d.wait_for("return performance.now() > window.e2eHidden + 6000", timeout=60), "the page clock stood still")
    ticks = d.execute("return window.e2eTicks.filter((t) => t > window.e2eHidden + 2000"
                      " && t <= window.e2eHidden + 6000).length")
    check(visibility(d) == "hidden", "the window came back")
    check(ticks >= 8, f"a 250 ms interval fired {ticks} times in 4 s while hidden")


def case_local_storage(c):
    d = c.launch()
    d.execute("localStorage.setItem('e2e.kept', 'yes');")
    c.wait_storage_saved(d)
    d.close()
    c.end_instances()
    d = c.launch()
    check(d.execute("return localStorage.getItem('e2e.kept')") == "yes", "local storage lost on restart")
    data = os.path.join(c.root, "data", "com.dalbek.keldra")
    check(os.stat(data).st_mode & 0o777 == 0o700, "application data folder is not private")


def wait_shown(proc, timeout=60):
    """Waits until the process shows a window: its ids, or [] when it ended
    or the time ran out. xdotool drops a whole search, printing nothing, when
    any window goes away while it walks the tree, as windows do while a
    program starts: an empty answer is asked again, never taken as final."""
    deadline = time.monotonic() + timeout
    while proc.poll() is None and time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], capture_output=True,
                               text=True, timeout=20)
        if found.stdout.split():
            return found.stdout.split()
        time.sleep(0.1)
    return []


def case_no_session_bus(c):
    # Without a session bus a lock file keeps the program single.
    run = os.path.join(c.root, "run")
    os.makedirs(run, mode=0o700)
    env = dict(c.env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus", XDG_RUNTIME_DIR=run)
    del env["KELDRA_AUTOMATION"]
    first = subprocess.Popen([c.keldra], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Up once its window shows.
        check(wait_shown(first), f"the first instance showed no window (status {first.poll()})")
        check(os.path.exists(os.path.join(run, "com.dalbek.keldra.lock")), "no lock file")
        check(first.poll() is None, f"first instance ended with {first.returncode}")
        second = subprocess.run([c.keldra], env=env, timeout=30, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        check(second.returncode == 0, f"second launch status {second.returncode}")
        check(first.poll() is None, "first instance ended")
    finally:
        first.terminate()
        first.wait(10)


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
