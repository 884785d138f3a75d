"""What every end-to-end file shares: a case with its own XDG folders, the
program started under WebKitWebDriver, and the runner.

A test file defines functions named case_<name>(c) and ends with
    if __name__ == "__main__":
        sys.exit(run_cases(globals()))
and runs as: dbus-run-session -- with_display.sh python3 <file> <keldra> <case>"""

import glob
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from webdriver import Driver


APP_ID = "com.dalbek.keldra"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# Wraps the page's message channel to the program, so that a test sees which
# commands the page sent and whether each has been answered. A page sends a
# command in the same turn as the event that causes it: once an event has
# been handled and every command answered, what it leads to has happened.
TRACK_CALLS = """
if (!window.e2eCalls) {
  const handler = window.webkit.messageHandlers.keldra, post = handler.postMessage;
  const calls = window.e2eCalls = [];
  handler.postMessage = function (message) {
    // A call crosses as the JSON text of [name, args].
    const call = {name: JSON.parse(message)[0], done: false};
    calls.push(call);
    const answer = post.call(this, message);
    answer.then(() => { call.done = true; }, () => { call.done = true; });
    return answer;
  };
}
"""


_TEXTS = []


def page_texts():
    """The page's table of texts, as ui/i18n.js (which the page is bundled
    from) defines it, read through node."""
    if not _TEXTS:
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "i18n.js")
        out = subprocess.run(
            ["node", "--input-type=module", "-e",
             "const { I18N } = await import(process.argv[1]); process.stdout.write(JSON.stringify(I18N));",
             os.path.realpath(source)],
            check=True, capture_output=True, text=True).stdout
        _TEXTS.append(json.loads(out))
    return _TEXTS[0]


def track_calls(d):
    """Records the commands the page sends from now on (until it reloads)."""
    d.execute(TRACK_CALLS)


def sent(d, name):
    """How many times the page sent the command since track_calls."""
    return d.execute("return window.e2eCalls.filter((c) => c.name === arguments[0]).length", name)


def wait_answered(d, timeout=60):
    """Waits until every command the page sent since track_calls is answered."""
    check(d.wait_for("return window.e2eCalls.every((c) => c.done)", timeout=timeout),
          "the program did not answer: " + str(d.execute("return window.e2eCalls.filter((c) => !c.done)")))


def _proc_stat(pid):
    """(state, start time) of a process, or None once it is reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return fields[0], fields[19]


class Case:
    def __init__(self, keldra):
        self.keldra = keldra
        self.root = tempfile.mkdtemp(prefix="keldra-e2e-")
        self.env = dict(os.environ, KELDRA_AUTOMATION="1", GTK_USE_PORTAL="0", NO_AT_BRIDGE="1",
                        XDG_DATA_HOME=f"{self.root}/data", XDG_CONFIG_HOME=f"{self.root}/config",
                        XDG_CACHE_HOME=f"{self.root}/cache")
        self.drivers = []
        self.seen = {}  # pid: start time, of each process found by own_instances

    def launch(self, *args):
        d = Driver(self.env)
        self.drivers.append(d)
        d.start(self.keldra, args)
        check(d.wait_for("return document.readyState === 'complete' && !!window.keldra", timeout=60),
              "page did not load")
        self.own_instances()  # noted while they surely show their environment
        return d

    def saved_storage(self):
        """The page's local storage as the web view has written it to disk."""
        items = {}
        pattern = os.path.join(self.root, "data", "*", "webdata", "localstorage", "*.localstorage")
        for path in glob.glob(pattern):
            try:
                db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
                try:
                    for key, value in db.execute("SELECT key, value FROM ItemTable"):
                        items[key] = value.decode("utf-16-le") if isinstance(value, bytes) else value
                finally:
                    db.close()
            except sqlite3.Error:
                pass  # not created yet
        return items

    def wait_storage_saved(self, d, timeout=60):
        """Waits until the web view has written the page's local storage to
        disk, as it does a moment after each change."""
        page = lambda: d.execute("return Object.fromEntries(Object.entries(localStorage))")  # noqa: E731
        deadline = time.monotonic() + timeout
        while self.saved_storage() != page():
            check(time.monotonic() < deadline, f"local storage not written: {self.saved_storage()} for {page()}")
            time.sleep(0.1)

    def second_launch(self, *args):
        return subprocess.run([self.keldra, *args], env=self.env, timeout=30,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def own_instances(self):
        """Pids of the processes started for this case that still run: the
        program (by its driver or itself) and the web engine's processes it
        started. Those outlive the program for a moment and write the page's
        storage on their way out, holding its database locked; a program
        started meanwhile reads that storage as empty. They carry the case's
        folders in their environment, found that way and followed by pid from
        then on: a process on its way out no longer shows its environment but
        holds its files until it is gone."""
        marker = f"XDG_DATA_HOME={self.root}/data".encode()
        drivers = {d.proc.pid for d in self.drivers if d.proc.poll() is None}
        for p in filter(str.isdigit, os.listdir("/proc")):
            pid = int(p)
            if pid in drivers or pid in self.seen:
                continue
            try:
                with open(f"/proc/{p}/environ", "rb") as f:
                    mine = marker in f.read().split(b"\0")
            except OSError:
                continue
            stat = _proc_stat(pid)
            if mine and stat is not None:
                self.seen[pid] = stat[1]
        running = []
        for pid, started in list(self.seen.items()):
            stat = _proc_stat(pid)
            if stat is None or stat[1] != started or stat[0] in "ZX":
                del self.seen[pid]
            else:
                running.append(pid)
        return running

    def name_owned(self):
        """Whether a program holds the application's name on the session bus."""
        if not self.env.get("DBUS_SESSION_BUS_ADDRESS"):
            return False
        asked = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{APP_ID}"],
                               env=self.env, capture_output=True, text=True, timeout=30)
        return "boolean true" in asked.stdout

    def end_instances(self, timeout=20):
        """Waits for this case's programs and their web engine processes to
        end, then stops any left over. Over when the bus has seen the last
        program go too: until then a new launch would hand over to it and end."""
        deadline = time.monotonic() + timeout
        while self.own_instances() and time.monotonic() < deadline:
            time.sleep(0.2)
        for pid in self.own_instances():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 60
        while (self.own_instances() or self.name_owned()) and time.monotonic() < deadline:
            time.sleep(0.2)

    def close(self):
        for d in self.drivers:
            d.close()
        self.end_instances(timeout=5)
        shutil.rmtree(self.root, ignore_errors=True)



def run_cases(names):
    """Runs the case named on the command line; 0 when it passed."""
    cases = {name[5:]: fn for name, fn in names.items() if name.startswith("case_")}
    keldra, name = sys.argv[1], sys.argv[2]
    c = Case(keldra)
    try:
        cases[name](c)
    except Failure as e:
        print(f"FAIL {name}: {e}")
        return 1
    finally:
        c.close()
    print(f"ok {name}")
    return 0
