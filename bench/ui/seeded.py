"""What the page benchmarks share: the real program started on a vault that
the seeder filled, showing its unlock screen."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Case  # noqa: E402,F401

PASSWORD = "un mot de passe maître assez long"


def launch_seeded(case, seeder, entries, timeout):
    """Seeds the case's data folder with `entries` entries, starts the program
    and waits for its unlock screen; gives the WebDriver session."""
    subprocess.run([seeder, case.env["XDG_DATA_HOME"], PASSWORD, str(entries)], check=True,
                   stdout=subprocess.DEVNULL)
    d = case.launch()
    if not d.wait_for("return !document.getElementById('screen-unlock').hidden", timeout=timeout):
        raise SystemExit("the unlock screen did not show")
    return d
