"""The real program's page: routing on an empty folder, the language and
theme controls, no untranslated text, and the access screens' layout in both
themes at the first and the smallest window size.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 page_e2e.py <keldra> <case>
With KELDRA_E2E_SHOTS set to a folder, the screenshots are also copied there."""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, run_cases  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

LANGS = ["fr", "en", "es", "de", "it", "pt"]

# The page's own table of texts, as the program serves it.
I18N = """
const done = arguments[arguments.length - 1];
import('./i18n.js').then((m) => done(m.I18N), (e) => done(String(e)));
"""

# Visible texts, and every placeholder, tooltip and accessible label, that
# are a key of the table or have the shape of one.
UNTRANSLATED = """
const keys = new Set(arguments[0]);
const keyShape = /^[a-z][A-Za-z0-9]*(\\.[A-Za-z0-9]+)+$/;
const bad = (s) => { s = (s || '').trim(); return s && (keys.has(s) || keyShape.test(s)); };
const out = [];
const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walk.nextNode(); n; n = walk.nextNode()) {
  const el = n.parentElement;
  if (el && el.checkVisibility() && bad(n.data)) out.push(n.data.trim());
}
for (const el of document.querySelectorAll('[placeholder], [title], [aria-label]')) {
  for (const a of ['placeholder', 'title', 'aria-label']) if (bad(el.getAttribute(a))) out.push(a + '=' + el.getAttribute(a));
}
return out;
"""

# Layout faults of the shown screen: the page wider than the window, text
# cut off inside its box, an element sticking out of the screen sideways,
# a card that does not fit the window when it must (arguments[0]), and text
# whose contrast with what lies behind it is too low to read (4.5:1, or 3:1
# for large text). Placeholders count: they are the fields' only labels
# here. The engine does not compute ::placeholder styles, so their colour is
# taken from the stylesheet's rules.
LAYOUT = """
const screen = document.querySelector('.screen:not([hidden])');
const faults = [];
if (arguments[0] && screen.scrollHeight > screen.clientHeight)
  faults.push(`does not fit: ${screen.scrollHeight} > ${screen.clientHeight}`);
const placeholderColor = (el) => {
  let value = null;
  for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) {
    if (!rule.selectorText || !rule.style || !rule.style.color) continue;
    for (const sel of rule.selectorText.split(',')) {
      const [base, pseudo] = sel.trim().split('::');
      if (pseudo === 'placeholder' && el.matches(base || '*')) value = rule.style.color;
    }
  }
  if (!value) return null;
  const probe = document.createElement('span');
  probe.style.color = value;
  el.parentElement.append(probe);
  const color = getComputedStyle(probe).color;
  probe.remove();
  return color;
};
const doc = document.scrollingElement;
if (doc.scrollWidth > innerWidth) faults.push('page scrolls sideways: ' + doc.scrollWidth);
if (screen.scrollWidth > screen.clientWidth) faults.push('screen scrolls sideways: ' + screen.scrollWidth);
const parse = (c) => {
  let m = c.match(/rgba?\\(([^)]+)\\)/);
  if (m) { const p = m[1].split(/[ ,\\/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; }
  m = c.match(/color\\(srgb ([^)]+)\\)/);
  if (m) { const p = m[1].split(/[ \\/]+/).filter(Boolean).map(Number); return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1]; }
  return null;
};
const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3])).concat(1);
const background = (el) => {
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const c = parse(getComputedStyle(e).backgroundColor);
    if (c && c[3] > 0) { layers.push(c); if (c[3] >= 1) break; }
  }
  let color = [255, 255, 255, 1];
  for (const c of layers.reverse()) color = over(c, color);
  return color;
};
const lum = (c) => {
  const l = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
};
const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const checkText = (el, fg, what) => {
  const cs = getComputedStyle(el);
  const size = parseFloat(cs.fontSize), bold = parseInt(cs.fontWeight, 10) >= 600;
  const need = size >= 24 || (bold && size >= 18.66) ? 3 : 4.5;
  const bg = background(el);
  const r = ratio(over(fg, bg), bg);
  if (r < need) faults.push(`contrast ${r.toFixed(2)} < ${need}: ${what}`);
};
const box = screen.getBoundingClientRect();
for (const el of screen.querySelectorAll('*')) {
  if (!el.checkVisibility() || el.closest('svg')) continue;
  const r = el.getBoundingClientRect();
  if (r.width === 0) continue;
  if (r.left < box.left - 0.5 || r.right > box.right + 0.5) faults.push('sticks out: ' + (el.id || el.className));
  const own = [...el.childNodes].filter((n) => n.nodeType === 3 && n.data.trim()).map((n) => n.data.trim()).join(' ');
  if (own) {
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible')
      faults.push('text cut off: ' + own);
    if (!el.disabled) checkText(el, parse(getComputedStyle(el).color), own);
  }
  if (el.placeholder) {
    const color = placeholderColor(el);
    if (!color) faults.push('no placeholder colour: ' + el.id);
    else checkText(el, parse(color), 'placeholder ' + el.placeholder);
  }
}
return faults;
"""

SIZES = [(900, 640), (720, 520)]


def shown_screen(d):
    return d.execute("return Array.from(document.querySelectorAll('.screen'), (s) => s.hidden ? '' : s.id).join('')")


def wait_screen(d, name):
    check(d.wait_for(f"return !document.getElementById('{name}').hidden", timeout=20), f"{name} not shown")
    check(shown_screen(d) == name, f"screens shown: {shown_screen(d)}")


def reload(d):
    """Reloads the page and waits for the new one (the old one is marked)."""
    # The reload starts after this script has answered: a script still
    # running when the page unloads fails the call.
    d.execute("window.e2eOldPage = true; setTimeout(() => location.reload(), 0)")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            if d.execute("return !window.e2eOldPage && document.readyState === 'complete' && !!window.keldra"):
                return
        except WebDriverError:
            pass  # a script that met the unload
        time.sleep(0.1)
    check(False, "page did not come back")


def open_settings(d):
    # Opening ends by showing the password space's section; the section last
    # shown stays marked while the dialog is closed, so General is marked first.
    d.execute("document.querySelector(\".settings-nav__item[data-section='general']\").click()")
    d.click("#open-settings-btn")
    check(d.wait_for("return !document.getElementById('settings-modal').hidden && "
                     "document.querySelector('.settings-nav__item.is-active').dataset.section === 'vault'"),
          "settings did not open")
    d.click(".settings-nav__item[data-section='general']")
    check(d.wait_for("return document.getElementById('lang-select').checkVisibility()"), "no general settings")


def close_settings(d):
    d.click("#settings-close-x")
    check(d.wait_for("return document.getElementById('settings-modal').hidden"), "settings did not close")


def case_languages_and_theme(c):
    d = c.launch()
    wait_screen(d, "screen-create")
    table = d.execute_async(I18N)
    check(isinstance(table, dict) and "create.title" in table, f"text table: {str(table)[:200]}")
    keys = list(table)
    check(d.execute(UNTRANSLATED, keys) == [], "untranslated texts at start")
    titles = set()
    open_settings(d)
    for code in LANGS[1:] + LANGS[:1]:
        d.click(f"#lang-select option[value='{code}']")
        check(d.wait_for(f"return document.documentElement.lang === '{code}'"), f"language {code} not applied")
        got = d.execute("return [document.querySelector('#screen-create h1').textContent,"
                        " document.getElementById('settings-title').textContent,"
                        " document.getElementById('create-pw').placeholder,"
                        " document.getElementById('win-close').getAttribute('aria-label'),"
                        " localStorage.getItem('lang')]")
        want = [table["create.title"][code], table["settings.title"][code], table["ph.master"][code],
                table["title.close"][code], code]
        check(got == want, f"{code}: {got} instead of {want}")
        check(d.execute(UNTRANSLATED, keys) == [], f"untranslated texts in {code}")
        # Every static text of the page, hidden screens and dialogs included,
        # was found in the table.
        unknown = d.execute("return Array.from(document.querySelectorAll('[data-i18n]'))"
                            ".filter((e) => e.textContent === e.dataset.i18n).map((e) => e.dataset.i18n)")
        check(unknown == [], f"keys without a text in {code}: {unknown}")
        titles.add(got[0])
    check(len(titles) == len(LANGS), f"the create title is not translated in every language: {titles}")

    # The theme toggle switches the colours, and the choice is kept.
    colours = "return [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor," \
              " getComputedStyle(document.body).color]"
    dark = d.execute(colours)
    check(dark[0] == "dark", f"first theme {dark}")
    d.click("#theme-toggle")
    light = d.execute(colours)
    check(light[0] == "light" and light[1] != dark[1] and light[2] != dark[2], f"light theme {light} after {dark}")
    check(d.execute("return localStorage.getItem('theme')") == "light", "theme not stored")
    close_settings(d)
    reload(d)
    wait_screen(d, "screen-create")
    check(d.execute("return [document.documentElement.lang, document.documentElement.dataset.theme]") == ["fr", "light"],
          "language or theme lost on reload")


def set_size(d, width, height):
    # WebDriver sets the outer size; correct once by what the page measures.
    d.set_window_rect(width, height)
    d.wait_for(f"return innerWidth === {width} && innerHeight === {height}", timeout=60)
    inner = d.execute("return [innerWidth, innerHeight]")
    if inner != [width, height]:
        rect = d.window_rect()
        d.set_window_rect(rect["width"] + width - inner[0], rect["height"] + height - inner[1])
        d.wait_for(f"return innerWidth === {width} && innerHeight === {height}", timeout=60)
    check(d.execute("return [innerWidth, innerHeight]") == [width, height], f"window not at {width}x{height}")


def set_theme(d, theme):
    if d.execute("return document.documentElement.dataset.theme") != theme:
        open_settings(d)
        d.click("#theme-toggle")
        close_settings(d)
    check(d.execute("return document.documentElement.dataset.theme") == theme, f"theme {theme}")


def settle(d):
    """Waits for the fonts and two frames, so the screenshot shows the page as laid out."""
    d.execute_async("const done = arguments[arguments.length - 1];"
                    "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));")


def shoot_screen(c, d, name, shots):
    faults = []
    for theme in ("dark", "light"):
        set_theme(d, theme)
        for width, height in SIZES:
            set_size(d, width, height)
            d.execute("document.activeElement && document.activeElement.blur()")
            settle(d)
            path = os.path.join(shots, f"{name}-{theme}-{width}x{height}.png")
            d.screenshot(path)
            check(os.path.getsize(path) > 1000, f"empty screenshot {path}")
            must_fit = (width, height) == SIZES[0]
            faults += [f"{name} {theme} {width}x{height}: {f}" for f in d.execute(LAYOUT, must_fit)]
    return faults


def case_screens_layout(c):
    shots = os.path.join(c.root, "shots")
    os.makedirs(shots)
    d = c.launch()
    wait_screen(d, "screen-create")
    faults = shoot_screen(c, d, "create", shots)
    # The unlock screen, in a language with long texts.
    check(d.invoke("create_vault", {"masterPassword": "correct horse", "level": "normal", "withRecovery": False})[0]
          == "ok", "create_vault")
    check(d.invoke("lock_vault") == ["ok", None], "lock_vault")
    d.execute("localStorage.setItem('lang', 'de')")
    reload(d)
    wait_screen(d, "screen-unlock")
    d.execute("document.getElementById('unlock-err').textContent = 'Falsches Passwort'")
    faults += shoot_screen(c, d, "unlock", shots)
    if os.environ.get("KELDRA_E2E_SHOTS"):
        os.makedirs(os.environ["KELDRA_E2E_SHOTS"], exist_ok=True)
        for name in os.listdir(shots):
            shutil.copy(os.path.join(shots, name), os.environ["KELDRA_E2E_SHOTS"])
    check(faults == [], "layout faults:\n  " + "\n  ".join(faults))


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
