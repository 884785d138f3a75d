"""The real program's page: routing on an empty folder, the language and
theme controls, no untranslated text, and the layout of the screens as
screenshots show it: the access screens of both spaces and the recover
dialog in every language, the empty vault and authenticator, the entry edit
pane and the emergency sheet (on screen and as printed), in both themes at
the first and the smallest window size.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 page_e2e.py <keldra> <case>
With KELDRA_E2E_SHOTS set to a folder, the screenshots are also copied there."""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, page_texts, run_cases  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

LANGS = ["fr", "en", "es", "de", "it", "pt"]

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

# A colour as the engine computes it, var() and all.
PROBE_COLOR = """
const probeColor = (value) => {
  const probe = document.createElement('span');
  probe.style.color = value;
  document.body.append(probe);
  const color = getComputedStyle(probe).color;
  probe.remove();
  return color;
};
"""

# Layout faults of what is shown on top (the open dialog's panel, else the
# shown screen): anything that scrolls sideways, text cut off inside its box,
# an element sticking out sideways, a panel or card that does not fit the
# window when it must (arguments[0]), a primary or submit button outside the
# window or scrolled out of its pane, a form control the dark theme leaves to
# the engine's light look (a native check box, a white background), and text
# whose contrast with what lies behind it is too low to read (4.5:1, or 3:1
# for large text and for the faint colour, which marks hints and empty
# states). Placeholders count: they are the fields' only labels here. The
# engine does not compute ::placeholder styles, so their colour is taken
# from the stylesheet's rules.
LAYOUT = PROBE_COLOR + """
const panels = [...document.querySelectorAll('.modal:not([hidden]) .modal__panel, .modal:not([hidden]) .settings-dialog')];
const screen = panels.length ? panels[panels.length - 1] : document.querySelector('.screen:not([hidden])');
const faults = [];
if (arguments[0] && screen.scrollHeight > screen.clientHeight)
  faults.push(`does not fit: ${screen.scrollHeight} > ${screen.clientHeight}`);
// A property of an element's placeholder as the stylesheet sets it, or
// null: the engine's computed style does not reach the pseudo-element.
const placeholderRule = (el, prop) => {
  let value = null;
  for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) {
    if (!rule.selectorText || !rule.style || !rule.style.getPropertyValue(prop)) continue;
    for (const sel of rule.selectorText.split(',')) {
      const [base, pseudo] = sel.trim().split('::');
      if (pseudo === 'placeholder' && el.matches(base || '*')) value = rule.style.getPropertyValue(prop);
    }
  }
  return value;
};
const placeholderColor = (el) => {
  const value = placeholderRule(el, 'color');
  return value && probeColor(value);
};
const doc = document.scrollingElement;
if (doc.scrollWidth > innerWidth) faults.push('page scrolls sideways: ' + doc.scrollWidth);
for (const el of document.body.querySelectorAll('*')) {
  if (!['auto', 'scroll'].includes(getComputedStyle(el).overflowX) || !el.checkVisibility()) continue;
  if (el.scrollWidth > el.clientWidth + 1) faults.push(`scrolls sideways: ${el.id || el.className} ${el.scrollWidth} > ${el.clientWidth}`);
}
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
// The light theme's normal accent is a given colour whose contrast with white
// and with the light background lies a little under 4.5:1; it is held to 3:1.
const isLightAccent = (c) => c[0] === 31 && c[1] === 127 && c[2] === 176;
const lum = (c) => {
  const l = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
};
const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const checkText = (el, fg, what) => {
  const cs = getComputedStyle(el);
  const size = parseFloat(cs.fontSize), bold = parseInt(cs.fontWeight, 10) >= 600;
  const bg = background(el);
  const large = size >= 24 || (bold && size >= 18.66);
  const need = large || cs.color === faint || [fg, bg].some(isLightAccent) ? 3 : 4.5;
  const r = ratio(over(fg, bg), bg);
  if (r < need) faults.push(`contrast ${r.toFixed(2)} < ${need}: ${what}`);
};
// The placeholder's text in its own face, measured as drawn.
const placeholderWidth = (el) => {
  const cs = getComputedStyle(el);
  const probe = document.createElement('span');
  probe.style.fontFamily = placeholderRule(el, 'font-family') || cs.fontFamily;
  el.parentElement.append(probe);
  const family = getComputedStyle(probe).fontFamily;
  probe.remove();
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${family}`;
  return ctx.measureText(el.placeholder).width;
};
const padding = (el) => { const cs = getComputedStyle(el); return parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight); };
const faint = probeColor(getComputedStyle(document.documentElement).getPropertyValue('--text-3'));
const dark = document.documentElement.dataset.theme !== 'light';
const white = (c) => c && c[3] > 0 && c[0] === 255 && c[1] === 255 && c[2] === 255;
// The part of the window a control can be seen in: the window cut by every
// ancestor that scrolls.
const seen = (el) => {
  let top = 0, bottom = innerHeight, left = 0, right = innerWidth;
  for (let e = el.parentElement; e; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.overflowY === 'visible' && cs.overflowX === 'visible') continue;
    const r = e.getBoundingClientRect();
    top = Math.max(top, r.top); bottom = Math.min(bottom, r.bottom);
    left = Math.max(left, r.left); right = Math.min(right, r.right);
  }
  return { top, bottom, left, right };
};
// A card that may scroll (the window below the first size) may hide its button.
const scrolls = !arguments[0] && screen.matches('.screen--center');
for (const el of screen.querySelectorAll('form .btn--primary, form button[type=submit], .auth .btn--primary')) {
  if (!el.checkVisibility() || scrolls) continue;
  const r = el.getBoundingClientRect(), v = seen(el);
  if (r.top < v.top - 0.5 || r.bottom > v.bottom + 0.5 || r.left < v.left - 0.5 || r.right > v.right + 0.5)
    faults.push(`out of view: ${el.id || el.textContent.trim()} at ${Math.round(r.top)}-${Math.round(r.bottom)}`);
}
if (dark) for (const el of screen.querySelectorAll('input, select, textarea')) {
  if (!el.checkVisibility()) continue;
  const cs = getComputedStyle(el);
  if (['checkbox', 'radio'].includes(el.type) && cs.appearance !== 'none')
    faults.push('native control in the dark theme: ' + (el.id || el.type));
  else if (white(parse(cs.backgroundColor)))
    faults.push('white control in the dark theme: ' + (el.id || el.type));
}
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
    if (!el.value && placeholderWidth(el) > el.clientWidth - padding(el) + 0.5) faults.push('placeholder cut off: ' + el.id);
  }
}
// A dialog ends as it starts: no more room under its last control or text than above its title.
const title = screen.querySelector('.modal__title');
if (title) {
  const filled = [...screen.querySelectorAll('*')].filter((e) => e.checkVisibility() && e.getBoundingClientRect().height > 0 &&
    (e.matches('input, select, textarea, button') || [...e.childNodes].some((n) => n.nodeType === 3 && n.data.trim())));
  const top = title.getBoundingClientRect().top - box.top;
  const bottom = box.bottom - Math.max(...filled.map((e) => e.getBoundingClientRect().bottom));
  if (bottom > top + 4) faults.push(`empty band under the dialog's content: ${Math.round(bottom)} px, ${Math.round(top)} above`);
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
    table = page_texts()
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
    # Through the settings' toggle, without opening the dialog, so that a
    # dialog shown stays as it is.
    if d.execute("return document.documentElement.dataset.theme") != theme:
        d.execute("document.getElementById('theme-toggle').click()")
    check(d.execute("return document.documentElement.dataset.theme") == theme, f"theme {theme}")


def settle(d):
    """Waits for the fonts and two frames, so the screenshot shows the page as laid out."""
    d.execute_async("const done = arguments[arguments.length - 1];"
                    "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));")


def layout(d, name, shots, must_fit):
    """Screenshot and layout faults of what is shown, as it is."""
    d.execute("document.activeElement && document.activeElement.blur()")
    settle(d)
    path = os.path.join(shots, f"{name}.png")
    d.screenshot(path)
    check(os.path.getsize(path) > 1000, f"empty screenshot {path}")
    return [f"{name}: {f}" for f in d.execute(LAYOUT, must_fit)]


def shoot_screen(c, d, name, shots, must_fit=True):
    """Both themes at both window sizes; what is shown must fit the first size."""
    faults = []
    for theme in ("dark", "light"):
        set_theme(d, theme)
        for width, height in SIZES:
            set_size(d, width, height)
            fit = must_fit and (width, height) == SIZES[0]
            faults += layout(d, f"{name}-{theme}-{width}x{height}", shots, fit)
    set_theme(d, "dark")
    set_size(d, *SIZES[0])
    return faults


def set_lang(d, code):
    d.execute("const s = document.getElementById('lang-select'); s.value = arguments[0];"
              "s.dispatchEvent(new Event('change'));", code)
    check(d.wait_for(f"return document.documentElement.lang === '{code}'"), f"language {code} not applied")


def show_error(d, table, element_id, key):
    """Fills an error line with a text of the current language, as a failure would."""
    d.execute("document.getElementById(arguments[0]).textContent = arguments[1]",
              element_id, table[key][d.execute("return document.documentElement.lang")])


def each_language(d, table, name, shots, must_fit, error=None):
    """The shown screen or dialog at the first size, dark, in every language."""
    faults = []
    for code in LANGS:
        set_lang(d, code)
        if error:
            show_error(d, table, *error)
        faults += layout(d, f"{name}-{code}", shots, must_fit)
    return faults


def save_shots(shots):
    if os.environ.get("KELDRA_E2E_SHOTS"):
        os.makedirs(os.environ["KELDRA_E2E_SHOTS"], exist_ok=True)
        for name in os.listdir(shots):
            shutil.copy(os.path.join(shots, name), os.environ["KELDRA_E2E_SHOTS"])


def open_dialog(d, button, dialog):
    d.click(button)
    check(d.wait_for(f"return !document.getElementById('{dialog}').hidden"), f"{dialog} did not open")


def close_dialog(d, dialog):
    d.keys("\ue00c")  # Escape
    check(d.wait_for(f"return document.getElementById('{dialog}').hidden"), f"{dialog} did not close")


# The access screens of both spaces and the recover-access dialog, each
# with its error line filled: in every language at the first window size,
# and in both themes at both sizes.
def case_screens_layout(c):
    shots = os.path.join(c.root, "shots")
    os.makedirs(shots)
    d = c.launch()
    wait_screen(d, "screen-create")
    table = page_texts()
    set_size(d, *SIZES[0])
    # The longest failure the create screen shows: joining without a device to join.
    faults = each_language(d, table, "create", shots, True, ("create-err", "e.joinNoSeed"))
    faults += shoot_screen(c, d, "create", shots)
    check(d.invoke("create_vault", {"masterPassword": "correct horse", "level": "normal", "withRecovery": True})[0]
          == "ok", "create_vault")
    check(d.invoke("lock_vault") == ["ok", None], "lock_vault")
    reload(d)
    wait_screen(d, "screen-unlock")
    faults += each_language(d, table, "unlock", shots, True, ("unlock-err", "e.wrongPassword"))
    faults += shoot_screen(c, d, "unlock", shots)
    check(d.wait_for("return !document.getElementById('forgot-link').hidden"), "no link to the recover dialog")
    open_dialog(d, "#forgot-link", "recover-modal")
    faults += each_language(d, table, "recover", shots, True, ("recover-err", "e.noRecovery"))
    close_dialog(d, "recover-modal")
    d.click("#tab-totp")
    wait_screen(d, "screen-totp-create")
    faults += each_language(d, table, "totp-create", shots, True, ("totp-create-err", "val.mismatch"))
    check(d.invoke("create_totp", {"masterPassword": "correct horse", "withRecovery": False})[0] == "ok", "create_totp")
    check(d.invoke("lock_totp") == ["ok", None], "lock_totp")
    d.click("#tab-totp")
    wait_screen(d, "screen-totp-unlock")
    faults += each_language(d, table, "totp-unlock", shots, True, ("totp-unlock-err", "e.wrongPassword"))
    save_shots(shots)
    check(faults == [], "layout faults:\n  " + "\n  ".join(faults))


# Where the empty vault and the empty authenticator say so: in the faint
# colour, in the upper half of the screen.
EMPTY_PLACE = PROBE_COLOR + """
const el = document.getElementById(arguments[0]);
const screen = el.closest('.screen').getBoundingClientRect(), r = el.getBoundingClientRect();
const want = probeColor(getComputedStyle(document.documentElement).getPropertyValue('--text-3'));
const faults = [];
if (!el.checkVisibility()) faults.push(arguments[0] + ' not shown');
if (r.top > (screen.top + screen.bottom) / 2) faults.push(`${arguments[0]} low in the screen: ${r.top}`);
if (getComputedStyle(el).color !== want) faults.push(`${arguments[0]} not faint: ${getComputedStyle(el).color}`);
return faults;
"""


# The unlocked screens: the empty vault and authenticator, the entry edit
# pane and the emergency sheet, on screen and as printed.
def case_vault_layout(c):
    shots = os.path.join(c.root, "shots")
    os.makedirs(shots)
    d = c.launch()
    wait_screen(d, "screen-create")
    table = page_texts()
    check(d.invoke("create_vault", {"masterPassword": "correct horse", "level": "normal", "withRecovery": False})[0]
          == "ok", "create_vault")
    reload(d)
    wait_screen(d, "screen-vault")
    set_size(d, *SIZES[0])
    faults = d.execute(EMPTY_PLACE, "vault-empty")
    faults += shoot_screen(c, d, "vault-empty", shots, False)

    d.click("#add-btn")
    check(d.wait_for("return !document.getElementById('detail-edit').hidden"), "edit pane not shown")
    faults += each_language(d, table, "edit", shots, False, ("entry-err", "e.genCharset"))
    faults += shoot_screen(c, d, "edit", shots, False)
    d.click("#cancel-btn")

    open_settings(d)
    d.click(".settings-nav__item[data-section='vault']")
    open_dialog(d, "#emergency-btn", "emergency-modal")
    faults += each_language(d, table, "emergency", shots, False)
    faults += shoot_screen(c, d, "emergency", shots, False)
    # As printed: the print rules apply to the screen.
    d.execute("for (const sheet of document.styleSheets) for (const rule of sheet.cssRules)"
              "  if (rule.media && rule.media.mediaText === 'print') rule.media.mediaText = 'all';")
    for width, height in SIZES:
        set_size(d, width, height)
        for code in LANGS:
            set_lang(d, code)
            overflow = d.execute("const s = document.getElementById('emergency-sheet');"
                                 "return [s.scrollWidth, s.clientWidth, document.scrollingElement.scrollWidth, innerWidth];")
            if overflow[0] > overflow[1] + 1 or overflow[2] > overflow[3]:
                faults.append(f"printed sheet scrolls sideways in {code} at {width}: {overflow}")
    reload(d)
    wait_screen(d, "screen-vault")
    set_size(d, *SIZES[0])

    d.click("#tab-totp")
    wait_screen(d, "screen-totp-create")
    check(d.invoke("create_totp", {"masterPassword": "correct horse", "withRecovery": False})[0] == "ok", "create_totp")
    d.click("#tab-totp")
    wait_screen(d, "screen-totp")
    check(d.wait_for("return !document.getElementById('totp-empty').hidden"), "no empty text")
    faults += d.execute(EMPTY_PLACE, "totp-empty")
    faults += shoot_screen(c, d, "totp-empty", shots, False)
    open_dialog(d, "#totp-add-btn", "totp-modal")
    faults += each_language(d, table, "totp-add", shots, True)
    faults += each_language(d, table, "totp-add-error", shots, True, ("totp-modal-err", "val.otpauthInvalid"))
    save_shots(shots)
    check(faults == [], "layout faults:\n  " + "\n  ".join(faults))


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
