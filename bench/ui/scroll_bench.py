"""Scrolling the 10,000-entry list of the real program with the engine's
compositing on and off: the program is started once per policy in each
round, the rounds interleaved, and in each start the unlocked list is scrolled
by a fixed step on every frame. A frame's time is the gap between two
requestAnimationFrame callbacks, so it holds the page's scroll handling, the
rows redrawn and the paint. The engine's own switches
(WEBKIT_FORCE_COMPOSITING_MODE, WEBKIT_DISABLE_COMPOSITING_MODE) set the
policy.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 scroll_bench.py <keldra> <seed_vault> [entries]
"""

import statistics
import sys

from seeded import PASSWORD, Case, launch_seeded
ROUNDS = 5
FRAMES = 240
STEP_PX = 120
FRAME_MS = 1000 / 60

UNLOCK = r"""
document.getElementById("unlock-pw").value = arguments[0];
document.getElementById("unlock-btn").click();
"""

# Scrolls by a fixed step before each frame and returns the frame gaps.
SCROLL = r"""
const [frames, step, done] = arguments;
const list = document.getElementById("entry-list");
list.scrollTop = 0;
const gaps = [];
let last = null;
const frame = (t) => {
  if (last !== null) gaps.push(t - last);
  last = t;
  if (gaps.length === frames) return done(gaps);
  list.scrollTop += step;
  requestAnimationFrame(frame);
};
requestAnimationFrame(() => requestAnimationFrame(frame));
"""


def scroll_once(keldra, seeder, entries, compositing):
    c = Case(keldra)
    c.env["WEBKIT_FORCE_COMPOSITING_MODE" if compositing else "WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    try:
        d = launch_seeded(c, seeder, entries, timeout=60)
        d.execute(UNLOCK, PASSWORD)
        if not d.wait_for("return document.querySelectorAll('#entry-list .entry').length > 0", timeout=120):
            raise SystemExit("the list did not show")
        return d.execute_async(SCROLL, FRAMES, STEP_PX)
    finally:
        c.close()


def summary(gaps):
    ordered = sorted(gaps)
    return {
        "mean": statistics.fmean(gaps),
        "p95": ordered[int(len(ordered) * 0.95)],
        "late": sum(g > 1.5 * FRAME_MS for g in gaps) / len(gaps),
    }


def spread(values):
    v = sorted(values)
    return f"{v[0]:.2f} / {v[len(v) // 2]:.2f} / {v[-1]:.2f}"


def main():
    keldra, seeder = sys.argv[1], sys.argv[2]
    entries = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
    runs = {True: [], False: []}
    for _ in range(ROUNDS):
        for compositing in (True, False):
            runs[compositing].append(summary(scroll_once(keldra, seeder, entries, compositing)))
    print(f"scrolling {entries} entries, {FRAMES} frames of {STEP_PX} px, {ROUNDS} interleaved rounds")
    print("compositing   frame mean ms   frame p95 ms   frames late (>1.5 frame)   (min / median / max)")
    for compositing in (True, False):
        r = runs[compositing]
        print(f"{'on' if compositing else 'off':<13} {spread([x['mean'] for x in r]):<15} "
              f"{spread([x['p95'] for x in r]):<14} {spread([100 * x['late'] for x in r])} %")
    ratio = [off["mean"] / on["mean"] for on, off in zip(runs[True], runs[False])]
    print(f"frame mean, off / on: {spread(ratio)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
