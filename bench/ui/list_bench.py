"""The entry list of the real program with a 10,000-entry vault: the time
from unlock_vault's answer to the list drawn on screen, and the time from a
search keystroke to the filtered list drawn. Times are taken inside the page
(performance.now()); "drawn" is the end of the first frame painted once the
rows exist: a requestAnimationFrame callback runs just before that frame's
paint, and a message posted from it is delivered after the paint.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 list_bench.py <keldra> <seed_vault> [entries]
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from harness import Case  # noqa: E402

PASSWORD = "un mot de passe maître assez long"
UNLOCK_RUNS = 3
# Narrowing, then widening back to the whole list.
TYPED = "compte 12"

# Installed once: the after-paint probe, the moment the unlock answer reaches
# the page's code (it empties the password field right after), and the
# moment the vault screen shows with its rows.
SETUP = r"""
const b = window.__bench = { answer: null, drawn: null, keys: [], pending: false };
b.afterPaint = (done) => requestAnimationFrame(() => {
  const ch = new MessageChannel();
  ch.port1.onmessage = () => done(performance.now());
  ch.port2.postMessage(0);
});
const field = document.getElementById("unlock-pw");
const plain = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
Object.defineProperty(field, "value", {
  configurable: true,
  get() { return plain.get.call(this); },
  set(v) {
    if (v === "" && b.armed && b.answer === null) b.answer = performance.now();
    plain.set.call(this, v);
  },
});
const screen = document.getElementById("screen-vault");
const list = document.getElementById("entry-list");
new MutationObserver(() => {
  if (!b.armed || b.answer === null || b.seen || screen.hidden) return;
  if (!list.querySelector(".entry")) return;
  b.seen = true;
  b.afterPaint((t) => { b.drawn = t; });
}).observe(screen, { attributes: true, attributeFilter: ["hidden"], subtree: true, childList: true });
// A keystroke: from its input event (dispatched before the page's own
// handler, which runs the filtering) to the next frame painted.
window.addEventListener("input", (e) => {
  if (e.target.id !== "search") return;
  const start = performance.now();
  b.pending = true;
  b.afterPaint((t) => { b.keys.push([t - start, b.scriptEnd - start]); b.pending = false; });
}, true);
// After the page's handler: the script's share of the keystroke.
window.addEventListener("input", (e) => {
  if (e.target.id === "search") b.scriptEnd = performance.now();
});
"""

# One list_entries call from the page, answer parsed: the transfer alone.
ROUND_TRIP = r"""
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.keldra.invoke("list_entries", {}).then((v) => done([performance.now() - t0, v.length]), (e) => done([-1, String(e)]));
"""

UNLOCK = r"""
const b = window.__bench;
b.answer = null; b.drawn = null; b.seen = false; b.armed = true;
document.getElementById("unlock-pw").value = arguments[0];
document.getElementById("unlock-btn").click();
"""

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def element(d, css):
    return d._s("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]


def unlock_once(d):
    d.execute(UNLOCK, PASSWORD)
    ok = d.wait_for("return window.__bench.drawn !== null", timeout=120)
    if not ok:
        error = d.execute("return document.getElementById('unlock-err').textContent")
        raise SystemExit(f"list not drawn: {error!r}")
    answer, drawn = d.execute("const b = window.__bench; b.armed = false; return [b.answer, b.drawn];")
    rows = d.execute("return document.querySelectorAll('#entry-list .entry').length")
    return drawn - answer, rows


def lock(d):
    d.execute("document.getElementById('lock-btn').click();")
    if not d.wait_for("return !document.getElementById('screen-unlock').hidden", timeout=30):
        raise SystemExit("did not lock")


def type_keys(d, keys):
    search = element(d, "#search")
    times = []
    for k in keys:
        before = d.execute("return window.__bench.keys.length")
        d._s("POST", f"/element/{search}/value", {"text": k})
        if not d.wait_for(f"return window.__bench.keys.length > {before} && !window.__bench.pending", timeout=30):
            raise SystemExit("keystroke not drawn")
        times.append(tuple(d.execute("return window.__bench.keys.at(-1)")))
    return times


def shown(d):
    return d.execute("return document.querySelectorAll('#entry-list .entry').length")


def main():
    keldra, seeder = sys.argv[1], sys.argv[2]
    entries = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
    c = Case(keldra)
    try:
        subprocess.run([seeder, c.env["XDG_DATA_HOME"], PASSWORD, str(entries)], check=True,
                       stdout=subprocess.DEVNULL)
        d = c.launch()
        if not d.wait_for("return !document.getElementById('screen-unlock').hidden", timeout=30):
            raise SystemExit("the unlock screen did not show")
        d.execute(SETUP)

        drawn = []
        for i in range(UNLOCK_RUNS):
            if i:
                lock(d)
            ms, rows = unlock_once(d)
            drawn.append(ms)
            print(f"unlock {i + 1}: list of {entries} entries drawn {ms:.1f} ms after the answer ({rows} rows in the page)")

        trips = [d.execute_async(ROUND_TRIP)[0] for _ in range(3)]
        print(f"one list_entries call alone, from the page, after the runs: {', '.join(f'{t:.1f}' for t in trips)} ms")

        typed = type_keys(d, list(TYPED))
        narrowed = shown(d)
        erased = type_keys(d, ["\ue003"] * len(TYPED))  # Backspace
        both = typed + erased
        for k, (ms, script) in zip(list(TYPED) + ["⌫"] * len(TYPED), both):
            print(f"  key {k!r}: {ms:.1f} ms until drawn, {script:.1f} ms of it in the page's handler")
        print(f"search {TYPED!r}: {narrowed} entry rows in the page at the end; "
              f"back to the full list: {shown(d)} entry rows in the page")
        keys = [ms for ms, _ in both]

        print()
        print("target: list drawn under 300 ms after unlock_vault's answer; a keystroke's filtering under 50 ms")
        print(f"list drawn: median {statistics.median(drawn):.1f} ms, first {drawn[0]:.1f} ms, "
              f"max {max(drawn):.1f} ms: {max(drawn) / 300:.2f}x the target")
        print(f"keystroke: median {statistics.median(keys):.1f} ms, max {max(keys):.1f} ms "
              f"over {len(keys)} keys: {max(keys) / 50:.2f}x the target")
        return 0
    finally:
        c.close()


if __name__ == "__main__":
    sys.exit(main())
