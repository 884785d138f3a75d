"""What every end-to-end file shares: a case with its own XDG folders, the
program started under WebKitWebDriver, and the runner.

A test file defines functions named case_<name>(c) and ends with
    if __name__ == "__main__":
        sys.exit(run_cases(globals()))
and runs as: dbus-run-session -- with_display.sh python3 <file> <keldra> <case>"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from webdriver import Driver


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Case:
    def __init__(self, keldra):
        self.keldra = keldra
        self.root = tempfile.mkdtemp(prefix="keldra-e2e-")
        self.env = dict(os.environ, KELDRA_AUTOMATION="1", GTK_USE_PORTAL="0", NO_AT_BRIDGE="1",
                        XDG_DATA_HOME=f"{self.root}/data", XDG_CONFIG_HOME=f"{self.root}/config",
                        XDG_CACHE_HOME=f"{self.root}/cache")
        self.drivers = []

    def launch(self, *args):
        d = Driver(self.env)
        self.drivers.append(d)
        d.start(self.keldra, args)
        check(d.wait_for("return document.readyState === 'complete' && !!window.keldra", timeout=60),
              "page did not load")
        return d

    def second_launch(self, *args):
        return subprocess.run([self.keldra, *args], env=self.env, timeout=30,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def own_instances(self):
        """Pids of the programs started for this case (by its driver or itself)."""
        exe, marker = os.path.realpath(self.keldra), f"XDG_DATA_HOME={self.root}/data".encode()
        pids = []
        for p in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{p}/exe") != exe:
                    continue
                with open(f"/proc/{p}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        pids.append(int(p))
            except OSError:
                pass
        return pids

    def end_instances(self, timeout=20):
        """Waits for this case's programs to end, then stops any left over."""
        deadline = time.monotonic() + timeout
        while self.own_instances() and time.monotonic() < deadline:
            time.sleep(0.2)
        for pid in self.own_instances():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while self.own_instances() and time.monotonic() < deadline:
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
