"""The entry list of the real program with a 10,000-entry vault: the time
from unlock_vault's answer to the list drawn on screen, and the time from a
search keystroke to the filtered list drawn, over several rounds: each
round unlocks afresh, types a query letter by letter and erases it, and the
worst keystroke of each round counts, not only the median. Times are taken
inside the page (performance.now()); "drawn" is the end of the first frame painted once the
rows exist: a requestAnimationFrame callback runs just before that frame's
paint, and a message posted from it is delivered after the paint.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 list_bench.py <keldra> <seed_vault> [entries]
"""

import statistics
import sys

from seeded import PASSWORD, Case, launch_seeded
ROUNDS = 5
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

# The engine sets up its text input at the first letter typed on the vault
# screen of a process, a few hundred milliseconds with 100 entries as with
# 10,000, and the same in a field of no handler. A field of the bench's own
# takes that letter before the rounds, so that they measure the list; its
# time is printed beside them.
WARM = r"""
const b = window.__bench;
const field = document.createElement("input");
field.id = "bench-warm";
field.style.position = "fixed";
field.style.top = "0";
field.style.left = "0";
document.body.append(field);
field.addEventListener("input", () => {
  const start = performance.now();
  b.afterPaint((t) => { b.warm = t - start; field.remove(); });
});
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


def warm_up(d):
    d.execute(WARM)
    d._s("POST", f"/element/{element(d, '#bench-warm')}/value", {"text": "x"})
    if not d.wait_for("return window.__bench.warm !== undefined", timeout=30):
        raise SystemExit("the bench's letter was not drawn")
    return d.execute("return window.__bench.warm")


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


def spread(values):
    return f"{min(values):.1f} / {statistics.median(values):.1f} / {max(values):.1f}"


def shown(d):
    return d.execute("return document.querySelectorAll('#entry-list .entry').length")


def main():
    keldra, seeder = sys.argv[1], sys.argv[2]
    entries = int(sys.argv[3]) if len(sys.argv) > 3 else 10_000
    c = Case(keldra)
    try:
        d = launch_seeded(c, seeder, entries, timeout=30)
        d.execute(SETUP)

        drawn, worst, middle, handler = [], [], [], []
        for i in range(ROUNDS):
            # Each round gets the list afresh, so its first letter meets a list
            # the search has not seen yet.
            if i:
                lock(d)
            ms, rows = unlock_once(d)
            drawn.append(ms)
            if i == 0:
                print(f"the engine's first typed letter, in a field of the bench: {warm_up(d):.1f} ms")
            typed = type_keys(d, list(TYPED))
            narrowed = shown(d)
            erased = type_keys(d, ["\ue003"] * len(TYPED))  # Backspace
            names = list(TYPED) + ["⌫"] * len(TYPED)
            both = typed + erased
            keys = [ms for ms, _ in both]
            slowest = keys.index(max(keys))
            worst.append(max(keys))
            middle.append(statistics.median(keys))
            handler.append(max(script for _, script in both))
            print(f"round {i + 1}: list of {entries} entries drawn {ms:.1f} ms after the answer ({rows} rows in the page); "
                  f"keys: median {middle[-1]:.1f} ms, worst {worst[-1]:.1f} ms (key {names[slowest]!r}, "
                  f"{both[slowest][1]:.1f} ms of it in the page's handler); the longest handler {handler[-1]:.1f} ms")
            if i == 0:
                for k, (key_ms, script) in zip(names, both):
                    print(f"  key {k!r}: {key_ms:.1f} ms until drawn, {script:.1f} ms of it in the page's handler")
                print(f"  search {TYPED!r}: {narrowed} entry rows in the page at the end; "
                      f"back to the full list: {shown(d)} entry rows in the page")

        trips = [d.execute_async(ROUND_TRIP)[0] for _ in range(3)]
        print(f"one list_entries call alone, from the page, after the runs: {', '.join(f'{t:.1f}' for t in trips)} ms")

        print()
        print(f"target: list drawn under 300 ms after unlock_vault's answer; every keystroke drawn under 50 ms "
              f"({ROUNDS} rounds of {len(TYPED)} letters typed and erased, min / median / max over the rounds)")
        print(f"list drawn:     {spread(drawn)} ms: {max(drawn) / 300:.2f}x the target at the max")
        print(f"worst keystroke: {spread(worst)} ms: {max(worst) / 50:.2f}x the target at the max")
        print(f"median keystroke: {spread(middle)} ms")
        # The page's own share, which a busy machine stretches less than the frames.
        print(f"longest keystroke handler: {spread(handler)} ms")
        return 0
    finally:
        c.close()


if __name__ == "__main__":
    sys.exit(main())
