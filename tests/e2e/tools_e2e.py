"""End-to-end flows of the tools around the stores: the authenticator, the
health dialog, the settings, sync and browser integration, backup, CSV
import, the emergency sheet and updates, driven through the page's controls.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 tools_e2e.py <keldra> <case>

The leak check and the update check reach the program's own addresses. A
case that needs them moves into a mount namespace of its own, where the
hosts file names a loopback address for those hosts and the system's
certificate bundle holds only the case's own certificate; a stub answers
there over HTTPS. The program runs unchanged."""

import ctypes
import hashlib
import hmac
import http.server
import json
import os
import random
import ssl
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Case, check, page_texts, run_cases, sent, track_calls, wait_answered  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

PASSWORD = "correct horse battery 7"
DATA_FOLDER = "com.dalbek.keldra"


# ---- Page helpers ----

def english(d):
    """Puts the page in English (the preference a user picks in the settings)."""
    if d.execute("return document.documentElement.lang") == "en":
        return
    d.execute("localStorage.setItem('lang', 'en'); location.reload();")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:  # a call that meets the unload fails; the next one reaches the new page
            if d.execute("return document.readyState === 'complete' && !!window.keldra"
                         " && document.documentElement.lang === 'en'"):
                return
        except WebDriverError:
            pass
        time.sleep(0.1)
    check(False, "page not in English")


def reload(d):
    """Reloads the page and waits for the new one (the old one is marked)."""
    d.execute("window.e2eOldPage = true; setTimeout(() => location.reload(), 0)")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:  # a call that meets the unload fails; the next one reaches the new page
            if d.execute("return !window.e2eOldPage && document.readyState === 'complete' && !!window.keldra"):
                return
        except WebDriverError:
            pass
        time.sleep(0.1)
    check(False, "page did not come back")


def tr(d, key, lang="en", **values):
    """The text of a key, read from the page's own table."""
    text = page_texts().get(key, {}).get(lang)
    check(text is not None, f"no text for {key}")
    for name, value in values.items():
        text = text.replace("{" + name + "}", str(value))
    return text


def shown(d, element_id):
    """True when the element and all its ancestors are shown."""
    return d.execute("for (let e = document.getElementById(arguments[0]); e; e = e.parentElement)"
                     "  if (e.hidden || getComputedStyle(e).display === 'none') return false;"
                     "return true;", element_id)


def wait_shown(d, element_id, timeout=30):
    check(d.wait_for(f"return (() => {{ for (let e = document.getElementById('{element_id}'); e; e = e.parentElement)"
                     "  if (e.hidden || getComputedStyle(e).display === 'none') return false; return true; })()",
                     timeout=timeout), f"{element_id} not shown (line {sys._getframe(1).f_lineno}); " + where(d))


def where(d):
    """The screens and dialogs shown and the error lines that say something."""
    return str(d.execute(
        "return Array.from(document.querySelectorAll('[id^=screen-], [id$=-modal], .error, [id$=-err]'))"
        ".filter((e) => !e.hidden && (e.classList.contains('error') || e.id.endsWith('-err') ? e.textContent : true))"
        ".map((e) => e.id + (e.textContent && !e.id.startsWith('screen') && !e.id.endsWith('modal') ? ': ' + e.textContent : ''))"))


def wait_text(d, element_id, expected, timeout=30):
    got = d.wait_for(f"const e = document.getElementById('{element_id}');"
                     f"return e && e.textContent === {json.dumps(expected)} ? true : null", timeout=timeout)
    check(got, f"{element_id} reads {d.execute('return document.getElementById(arguments[0]).textContent', element_id)!r},"
               f" not {expected!r}")


def txt(d, css):
    """The element's text as the page wrote it (what the styles make of it aside)."""
    return d.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)


def texts(d, css):
    return d.execute("return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent)", css)


def create_vault(d, password=PASSWORD):
    wait_shown(d, "screen-create")
    d.type_into("#create-pw", password)
    d.type_into("#create-pw2", password)
    d.click("#create-btn")
    wait_shown(d, "screen-vault", timeout=60)


def unlock_vault(d, password=PASSWORD):
    wait_shown(d, "screen-unlock")
    d.type_into("#unlock-pw", password)
    d.click("#unlock-btn")
    wait_shown(d, "screen-vault", timeout=60)


def add_entry_ui(d, name, password):
    d.click("#add-btn")
    wait_shown(d, "detail-edit")
    d.type_into("#f-name", name)
    d.type_into("#f-password", password)
    d.click("#entry-form button[type=submit]")
    check(d.wait_for(f"return Array.from(document.querySelectorAll('#entry-list *'))"
                     f".some((e) => e.childElementCount === 0 && e.textContent === {json.dumps(name)})"),
          f"entry {name} not listed")


def open_settings(d, section=None):
    # The last section shown stays marked while the dialog is closed; put the
    # mark back on General, so the end of this opening can be seen.
    d.execute("document.querySelector(\".settings-nav__item[data-section='general']\").click()")
    d.click("#open-settings-btn")
    wait_shown(d, "settings-modal")
    # Opening ends by choosing the section of the current space (the markup
    # starts on General).
    check(d.wait_for("const b = document.querySelector('.settings-nav__item.is-active');"
                     "return !!b && b.dataset.section !== 'general'"), "no section chosen")
    if section:
        d.click(f".settings-nav__item[data-section='{section}']")


def active_section(d):
    return d.execute("const b = document.querySelector('.settings-nav__item.is-active');"
                     "return b ? b.dataset.section : null")


def close_settings(d):
    d.click("#settings-close-x")
    check(d.wait_for("return document.getElementById('settings-modal').hidden"), "settings did not close")


def choose(d, select_id, value):
    """Picks an option of a list as the user's choice arrives: the value, then a change."""
    d.execute("const s = document.getElementById(arguments[0]); s.focus(); s.value = arguments[1];"
              "s.dispatchEvent(new Event('input', {bubbles: true}));"
              "s.dispatchEvent(new Event('change', {bubbles: true}));", select_id, value)
    check(d.execute(f"return document.getElementById('{select_id}').value") == value, f"{select_id} not {value}")


def own_runtime(c):
    """A runtime folder of the case's own, so its bridge socket and lock are
    not those of programs that other tests run at the same time."""
    run = os.path.join(c.root, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    c.env["XDG_RUNTIME_DIR"] = run
    # File dialogs open on a folder rather than on recent files, where a
    # typed location is searched for instead of opened.
    keyfile = os.path.join(c.root, "config", "glib-2.0", "settings", "keyfile")
    os.makedirs(os.path.dirname(keyfile), exist_ok=True)
    with open(keyfile, "w") as f:
        f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
    c.env["GSETTINGS_BACKEND"] = "keyfile"
    return c


# ---- The system's file dialogs, answered through the keyboard ----

def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20).stdout.split()


def visible_windows():
    return set(xdo("search", "--onlyvisible", "--name", ""))


def answer_file_dialog(before, path, timeout=30):
    """Waits for a window that was not there before, types the path into its
    location field and confirms; path None cancels it. A path ending in "/"
    is a folder to choose, one without sub-folders."""
    deadline = time.monotonic() + timeout
    new = set()
    while not new and time.monotonic() < deadline:
        time.sleep(0.3)
        new = visible_windows() - before
    check(new, "no file dialog appeared")
    win = sorted(new, key=int)[-1]
    # Focused first, then typed through the server as a keyboard would:
    # events sent to a window directly reach the page's window as well.
    xdo("windowfocus", "--sync", win)
    time.sleep(0.5)
    if path is None:
        xdo("key", "Escape")
    else:
        # The location field: Ctrl+L opens it where the dialog has none at
        # first; a save dialog's name field takes a whole path as well.
        xdo("key", "ctrl+l")
        time.sleep(0.3)
        xdo("key", "ctrl+a")
        xdo("type", "--delay", "20", path)
        time.sleep(0.3)
        xdo("key", "Return")
        if path.endswith("/"):
            # Inside the folder now: the Open button takes it. (A sub-folder
            # would be selected in the list and taken instead.)
            time.sleep(1)
            xdo("key", "alt+o")
    deadline = time.monotonic() + timeout
    while win in visible_windows() and time.monotonic() < deadline:
        time.sleep(0.2)
    check(win not in visible_windows(), "file dialog still open")


def with_file_dialog(d, css, path):
    before = visible_windows()
    d.click(css)
    answer_file_dialog(before, path)


# ---- A private view of the network names and the trusted certificates ----

CLONE_NEWNS = 0x00020000


class Stub:
    """HTTPS answers for the program's own host names, on a loopback address
    that only this case's mount namespace maps them to."""

    def __init__(self, c, names):
        libc = ctypes.CDLL(None, use_errno=True)
        check(libc.unshare(CLONE_NEWNS) == 0, f"unshare: {os.strerror(ctypes.get_errno())}")
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        folder = os.path.join(c.root, "stub")
        os.makedirs(folder)
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=keldra-e2e", "-keyout", key, "-out", cert,
                        "-addext", "subjectAltName=" + ",".join(f"DNS:{n}" for n in names)],
                       check=True, capture_output=True)
        self.routes = {}
        self.requests = []
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                stub.requests.append((self.headers.get("Host"), self.path, dict(self.headers)))
                answer = stub.routes.get(self.path.split("?")[0])
                if answer is None:
                    for prefix, fn in stub.routes.items():
                        if prefix.endswith("/") and self.path.startswith(prefix):
                            answer = fn(self.path[len(prefix):])
                            break
                status, body = answer if answer is not None else (404, b"")
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        for _ in range(20):
            self.address = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"
            try:
                self.server = http.server.ThreadingHTTPServer((self.address, 443), Handler)
                break
            except OSError:
                continue
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n" + "".join(f"{self.address} {n}\n" for n in names))
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        subprocess.run(["mount", "--bind", cert, "/etc/ssl/certs/ca-certificates.crt"], check=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def paths(self):
        return [p for _, p, _ in self.requests]


# ---- Authenticator ----

def totp(secret_b32, t, digits=6, period=30):
    import base64
    key = base64.b32decode(secret_b32.upper() + "=" * (-len(secret_b32) % 8))
    mac = hmac.new(key, struct.pack(">Q", int(t // period)), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    value = (struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 10 ** digits
    return str(value).zfill(digits)


def shown_code(code):
    return f"{code[:3]} {code[3:]}" if len(code) == 6 else code


def rows(d):
    return d.execute(
        "return Array.from(document.querySelectorAll('#totp-list li.totp'), (r) => ({"
        " id: r.dataset.id, label: r.querySelector('.totp__label').textContent,"
        " issuer: r.querySelector('.totp__issuer') ? r.querySelector('.totp__issuer').textContent : null,"
        " code: r.querySelector('.totp__code').textContent,"
        " period: r.querySelector('.totp__ring-fg').dataset.period || null}))")


def check_code(d, row_index, secret, digits, period):
    """The code shown equals RFC 6238 at a moment around the reading. The
    page renews it every second: a reading just after a period ends may
    still show the last one, so read again until one falls well inside."""
    deadline = time.monotonic() + 30
    while True:
        before = time.time()
        code = rows(d)[row_index]["code"]
        after = time.time()
        allowed = {shown_code(totp(secret, t, digits, period)) for t in (before - 1.5, before, after)}
        if code in allowed:
            return
        check(time.monotonic() < deadline, f"row {row_index}: code {code} not one of {allowed}")
        time.sleep(0.5)


def add_code(d, secret, label=""):
    d.click("#totp-add-btn")
    wait_shown(d, "totp-modal")
    if label:
        d.send_keys("#t-label", label)
    d.send_keys("#t-secret", secret)
    d.click("#totp-form button[type=submit]")


# A link, the fields the page reads from it, and the secret in it.
LINKS = [
    ("otpauth://totp/ACME%20Co:alice%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME",
     "alice@example.com", "ACME", 6, 30, "JBSWY3DPEHPK3PXP"),
    ("OTPAUTH://totp/Bank:bob?secret=GEZDGNBVGY3TQOJQ&digits=10&period=60",
     "bob", "Bank", 8, 60, "GEZDGNBVGY3TQOJQ"),
    ("otpauth://totp/solo?secret=MFRGGZDFMZTWQ2LK&digits=6.5&period=0",
     "solo", None, 7, 5, "MFRGGZDFMZTWQ2LK"),
    ("otpauth://totp/Shop:x%3Cb%3Ey%3C%2Fb%3E?secret=KRUGKIDROVUWG2ZA&digits=abc",
     "x<b>y</b>", "Shop", 6, 30, "KRUGKIDROVUWG2ZA"),
]


def case_authenticator(c):
    own_runtime(c)
    d = c.launch()
    english(d)
    d.click("#tab-totp")
    wait_shown(d, "screen-totp-create")
    # The page's own checks send nothing.
    d.type_into("#totp-create-pw", "short")
    d.type_into("#totp-create-pw2", "short")
    d.click("#totp-create-btn")
    wait_text(d, "totp-create-err", tr(d, "val.min8"))
    d.type_into("#totp-create-pw", "authenticator pw 1")
    d.type_into("#totp-create-pw2", "authenticator pw 2")
    d.click("#totp-create-btn")
    wait_text(d, "totp-create-err", tr(d, "val.mismatch"))
    # Created with a recovery key: the key shows first, the list after it.
    d.type_into("#totp-create-pw2", "authenticator pw 1")
    d.click("#totp-create-recovery")
    d.click("#totp-create-btn")
    wait_shown(d, "recovery-modal", timeout=60)
    key = txt(d, "#recovery-code").strip()
    check(len(key) == 39 and key.count("-") == 7, f"recovery key {key!r}")
    check(not shown(d, "screen-totp"), "list shown before the key was closed")
    d.click("#recovery-done")
    wait_shown(d, "screen-totp")
    check(shown(d, "totp-empty") and rows(d) == [], "a new store is not empty")
    check(txt(d, "#totp-empty") == tr(d, "empty.totp"), "empty text")

    for link, label, issuer, digits, period, secret in LINKS:
        add_code(d, link)
        check(d.wait_for("return document.getElementById('totp-modal').hidden"), f"dialog open after {link}: "
              + d.execute("return document.getElementById('totp-modal-err').textContent"))
    check(d.wait_for("return !document.querySelector('#totp-list .totp__code').textContent.includes('\u2022')"),
          "codes did not arrive")
    got = rows(d)
    check([(r["label"], r["issuer"]) for r in got] == [(x[1], x[2]) for x in LINKS], f"rows {got}")
    # Labels from links are text: no markup made it into the list.
    check(d.execute("return document.querySelectorAll('#totp-list b').length") == 0, "a label became markup")
    check(d.wait_for("return Array.from(document.querySelectorAll('.totp__ring-fg'), (r) => r.dataset.period)"
                     ".join() === '30,60,5,30'"), "ring periods")
    for i, (_, _, _, digits, period, secret) in enumerate(LINKS):
        check_code(d, i, secret, digits, period)

    # A typed label and issuer win over the link; a plain key gives 6 digits and 30 s.
    d.click("#totp-add-btn")
    d.send_keys("#t-label", "Mine")
    d.send_keys("#t-issuer", "Typed")
    d.send_keys("#t-secret", "otpauth://totp/Other:who?secret=ONSWG4TFOQ&issuer=Linked")
    d.click("#totp-form button[type=submit]")
    check(d.wait_for("return document.getElementById('totp-modal').hidden"), "typed label refused")
    check(d.wait_for("const r = document.querySelector('#totp-list li.totp:last-child');"
                     "return !!r && r.querySelector('.totp__label').textContent === 'Mine'"
                     " && r.querySelector('.totp__issuer').textContent === 'Typed'"), f"typed fields lost: {rows(d)[-1]}")

    # Refusals keep the dialog open with the fields as typed.
    for secret, label, error in [
        ("otpauth://totp/NoSecret:n", "", "e.invalidSecret"),
        ("otpauth://totp/Bad:%E0%A4%A?secret=JBSWY3DPEHPK3PXP", "", "val.otpauthInvalid"),
        ("JBSWY3DPEHPK3PXP", "", "val.nameRequired"),
        ("not base32!", "Named", "e.invalidSecret"),
    ]:
        add_code(d, secret, label)
        wait_text(d, "totp-modal-err", tr(d, error))
        check(d.execute("return document.getElementById('t-secret').value") == secret, "secret field changed")
        d.click("#totp-cancel")

    # The add button is held while the code is added: a double click adds one.
    count = len(rows(d))
    d.click("#totp-add-btn")
    d.send_keys("#t-label", "Once")
    d.send_keys("#t-secret", "JBSWY3DPEHPK3PXQ")
    track_calls(d)
    d.execute("const b = document.querySelector('#totp-form button[type=submit]'); b.click(); b.click();")
    check(d.wait_for(f"return document.querySelectorAll('#totp-list li.totp').length === {count + 1}"), "not added")
    wait_answered(d)
    check(sent(d, "add_totp") == 1 and len(rows(d)) == count + 1,
          f"a double click sent {sent(d, 'add_totp')} additions and added {len(rows(d)) - count} codes")

    # Deleting asks first; cancelling restores the row's buttons.
    d.click("#totp-list li.totp:first-child .totp__del")
    check(texts(d, "#totp-list li.totp:first-child .totp__actions button")
          == [tr(d, "btn.delete"), tr(d, "btn.cancel")], "no confirmation")
    d.click("#totp-list li.totp:first-child .totp__cancel")
    check(d.wait_for("return !!document.querySelector('#totp-list li.totp:first-child .totp__copy')"), "cancel")
    check(len(rows(d)) == count + 1, "cancel deleted")
    d.click("#totp-list li.totp:first-child .totp__del")
    d.click("#totp-list li.totp:first-child .totp__confirm")
    check(d.wait_for(f"return document.querySelectorAll('#totp-list li.totp').length === {count}"), "not deleted")
    check(rows(d)[0]["label"] == "bob", f"wrong row deleted: {rows(d)[0]}")

    # Lock, a wrong password, then recovery with the key and a new password.
    d.click("#totp-lock-btn")
    wait_shown(d, "screen-totp-unlock")
    check(d.execute("return document.querySelectorAll('#totp-list li').length") == 0 or not shown(d, "screen-totp"),
          "list still shown")
    d.type_into("#totp-unlock-pw", "wrong password")
    d.click("#totp-unlock-btn")
    wait_text(d, "totp-unlock-err", tr(d, "e.wrongPassword"))
    check(d.execute("return document.getElementById('totp-unlock-pw').value") == "", "field kept a wrong password")
    wait_shown(d, "totp-forgot-link")
    d.click("#totp-forgot-link")
    wait_shown(d, "recover-modal")
    d.send_keys("#recover-code", key.lower().replace("-", " "))
    d.send_keys("#recover-new", "new authenticator pw")
    d.send_keys("#recover-new2", "new authenticator pw")
    d.click("#recover-form button[type=submit]")
    wait_shown(d, "screen-totp", timeout=60)
    check([r["label"] for r in rows(d)][:1] == ["bob"], "store after recovery")
    check_code(d, 0, "GEZDGNBVGY3TQOJQ", 8, 60)
    d.click("#totp-lock-btn")
    wait_shown(d, "screen-totp-unlock")
    d.type_into("#totp-unlock-pw", "new authenticator pw")
    d.click("#totp-unlock-btn")
    wait_shown(d, "screen-totp", timeout=60)
    check(len(rows(d)) == count, "entries lost over recovery")


# ---- Health ----

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
LEAKED = "Leaked-passphrase-#42-kept"
# Entries made 200 days ago: a weak one, two sharing a password, a leaked
# one, a note; the entry named as markup shows whether names stay text.
OLD_ENTRIES = [
    ("<img src=x onerror=window.__pwn=1>Weak", "abc", "login"),
    ("Dup A", "Shared-Tr0ub4dor&3-long", "login"),
    ("Dup B", "Shared-Tr0ub4dor&3-long", "login"),
    ("Leaked", LEAKED, "login"),
    ("Memo", "", "note"),
]


def range_answer(leaked):
    def answer(prefix):
        lines = ["0" * 35 + ":0"]
        for pw in leaked:
            digest = hashlib.sha1(pw.encode()).hexdigest().upper()
            if digest[:5] == prefix:
                lines.append(f"{digest[5:]}:12345")
        return 200, "\r\n".join(lines).encode()
    return answer


def health_sections(d):
    return texts(d, "#health-body .health__sectionTitle")


def wait_leaks_counted(d):
    check(d.wait_for("return Array.from(document.querySelectorAll('#health-body .health__sectionTitle'))"
                     ".some((e) => e.textContent.startsWith(arguments[0]) && !e.textContent.endsWith('\u2026'))"
                     .replace("arguments[0]", json.dumps(tr(d, "health.leaks"))), timeout=30), "leak check did not end")


def case_health(c):
    own_runtime(c)
    stub = Stub(c, ["api.pwnedpasswords.com"])
    stub.routes["/range/"] = range_answer([LEAKED])
    # The first run stands 200 days back, so these passwords are old now.
    real_env = c.env
    c.env = dict(real_env, LD_PRELOAD=FAKETIME, FAKETIME="-200d", FAKETIME_ONLY_CMDS="keldra",
                 FAKETIME_DONT_FAKE_MONOTONIC="1")
    d = c.launch()
    english(d)
    create_vault(d)
    for name, pw, kind in OLD_ENTRIES:
        answer = d.invoke("add_entry", {"input": {"name": name, "username": "", "password": pw, "url": "",
                                                  "note": "", "group": "", "kind": kind, "fields": [],
                                                  "autofill": False}})
        check(answer[0] == "ok", f"seeding {name}: {answer}")
    d.close()
    c.end_instances()
    c.env = real_env

    d = c.launch()
    english(d)
    unlock_vault(d)
    add_entry_ui(d, "Fresh", "Fresh-unique-passw0rd-xyz")
    open_settings(d)
    choose(d, "pw-rotate", "3")
    check(d.execute("return localStorage.getItem('pwRotateMonths')") == "3", "renewal period not stored")
    close_settings(d)

    d.click("#health-btn")
    wait_shown(d, "health-modal")
    wait_leaks_counted(d)
    title = lambda key, n: f"{tr(d, key)} \u00b7 {n}"  # noqa: E731
    check(health_sections(d) == [title("health.weak", 1), title("health.reused", 1), title("health.old", 4),
                                 title("health.leaks", 1)], f"sections {health_sections(d)}")
    # Four of six entries at risk, an entry counted once whatever its problems.
    check(txt(d, "#health-body .health__pct") == "33%", "score")
    check(d.execute("return document.querySelector('#health-body .health__score').classList.contains('is-bad')"),
          "tone")
    check(txt(d, "#health-body .health__scoreLabel") == tr(d, "health.healthy", n=2, total=6), "healthy count")
    check(texts(d, "#health-body .health__dupgroup .health__item") == ["Dup A", "Dup B"], "reused group")
    check(d.execute("return document.getElementById('health-btn').classList.contains('is-bad')"), "indicator")
    # Names are text.
    check(OLD_ENTRIES[0][0] in texts(d, "#health-body .health__item"), "markup name not shown as text")
    check(d.execute("return document.querySelectorAll('#health-body img').length === 0 && !window.__pwn"),
          "an entry name became markup")
    # Only five hex digits of each hash left the program, with padding asked.
    ranges = [(p, h) for _, p, h in stub.requests if p.startswith("/range/")]
    check(4 <= len(ranges) <= 5, f"range requests {[p for p, _ in ranges]}")
    for path, headers in ranges:
        check(len(path) == len("/range/") + 5 and headers.get("Add-Padding") == "true", f"request {path} {headers}")

    # The service failing: score without leaks, a note and a retry that works.
    d.click("#health-close-x")
    stub.routes["/range/"] = lambda prefix: (503, b"")
    d.click("#health-btn")
    check(d.wait_for("return !!document.querySelector('#health-body [data-action=health-check-leaks]')", timeout=30),
          "no retry after a failed check")
    check(health_sections(d)[-1] == title("health.leaks", "-"), f"leaks heading {health_sections(d)[-1]}")
    check(txt(d, "#health-body .health__note") == tr(d, "health.leaksFailed"), "failure note")
    check(d.execute("return document.querySelectorAll('#health-body .health__sectionTitle')[3]"
                    ".classList.contains('is-good')"), "a failed check marked bad")
    stub.routes["/range/"] = range_answer([LEAKED])
    d.click("#health-body [data-action=health-check-leaks]")
    check(d.wait_for("return !!document.querySelector('#health-body [data-action=health-replace-leaked]')",
                     timeout=30), "retry found no leak")
    leaked = d.execute("const lists = document.querySelectorAll('#health-body .health__list');"
                       "return Array.from(lists[lists.length - 1].children, (e) => e.textContent)")
    check(leaked == ["Leaked"], f"leaked list {leaked}")

    # Replacing the leaked password: no leak left, and it is no longer old.
    d.click("#health-body [data-action=health-replace-leaked]")
    check(d.wait_for("return !document.querySelector('#health-body [data-action=health-replace-leaked]')"
                     " && !document.querySelector('#health-body .health__note')", timeout=30), "replace did not end")
    wait_leaks_counted(d)
    check(health_sections(d) == [title("health.weak", 1), title("health.reused", 1), title("health.old", 3),
                                 title("health.leaks", 0)], f"after replace {health_sections(d)}")
    check(txt(d, "#health-body .health__pct") == "50%", "score after replace")
    # Choosing an entry closes the dialog and shows it.
    d.click("#health-body .health__dupgroup .health__item")
    check(d.wait_for("return document.getElementById('health-modal').hidden"), "dialog stayed open")
    check(d.wait_for("return document.getElementById('detail').textContent.includes('Dup A')"), "entry not shown")


# ---- Settings ----

def autostart_file(c):
    return os.path.join(c.root, "config", "autostart", "com.dalbek.keldra.desktop")


def switch_on(d, element_id):
    return d.execute(f"return document.getElementById('{element_id}').getAttribute('aria-checked')") == "true"


def case_settings(c):
    own_runtime(c)
    d = c.launch()
    english(d)
    wait_shown(d, "screen-create")
    # Locked: each store's section holds only its note, and opening lands on
    # the section of the current space.
    open_settings(d)
    check(active_section(d) == "vault", f"opened on {active_section(d)}")
    check(shown(d, "pw-settings-locked") and not shown(d, "pw-settings-body"), "vault body shown while locked")
    check(txt(d, "#pw-settings-locked") == tr(d, "settings.lockedVault"), "vault locked note")
    d.click(".settings-nav__item[data-section='totp']")
    check(shown(d, "totp-settings-locked") and not shown(d, "totp-settings-body"), "totp body shown while locked")
    d.click(".settings-nav__item[data-section='general']")
    check(active_section(d) == "general" and shown(d, "lang-select") and not shown(d, "pw-settings-locked"),
          "general section")
    check(txt(d, "#update-current") == tr(d, "update.current", v="0.58.57"), "current version line")

    # Start at login: the switch shows what the autostart file says.
    path = autostart_file(c)
    for _ in range(2):
        was_on = os.path.exists(path)
        check(switch_on(d, "autostart-switch") == was_on, f"switch {switch_on(d, 'autostart-switch')}, file {was_on}")
        d.click("#autostart-switch")
        check(d.wait_for(f"return document.getElementById('autostart-switch').getAttribute('aria-checked') === "
                         f"'{'false' if was_on else 'true'}'"), "switch did not follow")
        check(os.path.exists(path) != was_on, "autostart file did not follow the switch")
    with open(path) as f:
        entry = f.read()
    check("[Desktop Entry]" in entry and "--startup" in entry and os.path.realpath(c.keldra) in entry,
          f"autostart entry {entry}")

    # Page preferences.
    d.click("#updates-switch")
    check(d.execute("return localStorage.getItem('updates.on')") == "0" and not switch_on(d, "updates-switch"),
          "updates switch off")
    d.click("#updates-switch")
    check(d.execute("return localStorage.getItem('updates.on')") == "1" and switch_on(d, "updates-switch"),
          "updates switch on")
    choose(d, "idle-select", "0")
    check(d.execute("return localStorage.getItem('idleSeconds')") == "0", "auto-lock not stored")
    theme = d.execute("return document.documentElement.dataset.theme || ''")
    d.click("#theme-toggle")
    check(d.execute("return localStorage.getItem('theme')") in ("light", "dark")
          and d.execute("return document.documentElement.dataset.theme || ''") != theme, "theme not switched")
    choose(d, "lang-select", "fr")
    wait_text(d, "settings-title", tr(d, "settings.title", "fr"))
    check(d.execute("return document.getElementById('autostart-switch').getAttribute('aria-label')")
          == tr(d, "settings.autostart", "fr"), "switch name not relabelled")
    choose(d, "lang-select", "en")
    close_settings(d)

    # Unlocked, each body shows; the vault location moves the vault.
    create_vault(d)
    d.click("#tab-totp")
    wait_shown(d, "screen-totp-create")
    d.type_into("#totp-create-pw", "authenticator pw 1")
    d.type_into("#totp-create-pw2", "authenticator pw 1")
    d.click("#totp-create-btn")
    wait_shown(d, "screen-totp", timeout=60)
    open_settings(d)
    check(active_section(d) == "totp" and shown(d, "totp-settings-body") and not shown(d, "totp-settings-locked"),
          "totp section when unlocked")
    close_settings(d)
    d.click("#tab-passwords")
    wait_shown(d, "screen-vault")
    open_settings(d)
    check(active_section(d) == "vault" and shown(d, "pw-settings-body") and not shown(d, "pw-settings-locked"),
          f"vault section when unlocked: {active_section(d)} {where(d)}")
    default_vault = os.path.join(c.root, "data", DATA_FOLDER, "vault.keldra")
    check(txt(d, "#settings-vault-path") == default_vault, f"vault path {txt(d, '#settings-vault-path')}")
    check(d.execute("return document.getElementById('idle-select').value") == "0", "idle choice not shown")
    # Cancelling the folder dialog changes nothing, once its answer is in.
    track_calls(d)
    with_file_dialog(d, "#change-location-btn", None)
    wait_answered(d)
    check(sent(d, "change_vault_location") == 1, "the dialog was not the program's")
    check(txt(d, "#settings-vault-path") == default_vault and txt(d, "#settings-err") == "", "cancel changed things")
    target = os.path.join(c.root, "elsewhere")
    os.makedirs(target)
    with_file_dialog(d, "#change-location-btn", target + "/")
    moved = os.path.join(target, "Keldra", "vault.keldra")
    wait_text(d, "settings-vault-path", moved)
    check(os.path.exists(moved) and d.invoke("is_unlocked") == ["ok", True], "vault not moved or not open")


# ---- Updates ----

UPDATE_HOST = "u.dalbek.fr"
NOTES = "  <img src=x onerror=window.__upd=1>Fixes\n<b>bold</b> line  \n"


def signed_package(c):
    """A package and its signature by a key of this test, not the release key."""
    folder = os.path.join(c.root, "sign")
    os.makedirs(folder)
    package = os.path.join(folder, "keldra.deb")
    with open(package, "wb") as f:
        f.write(b"!<arch>\n" + os.urandom(256))
    subprocess.run(["minisign", "-G", "-W", "-p", f"{folder}/k.pub", "-s", f"{folder}/k.key"],
                   check=True, capture_output=True)
    subprocess.run(["minisign", "-S", "-s", f"{folder}/k.key", "-m", package, "-x", f"{package}.minisig"],
                   check=True, capture_output=True)
    import base64
    with open(package, "rb") as f, open(f"{package}.minisig", "rb") as g:
        return f.read(), base64.b64encode(g.read()).decode()


def manifest(version, package_url, signature, notes=NOTES):
    return json.dumps({"version": version, "notes": notes, "pub_date": "2030-01-01T00:00:00Z",
                       "platforms": {"linux-x86_64": {"url": package_url, "signature": signature}}}).encode()


def case_updates(c):
    own_runtime(c)
    stub = Stub(c, [UPDATE_HOST])
    package, signature = signed_package(c)
    stub.routes["/pkg/keldra.deb"] = (200, package)
    newer = (200, manifest("9.9.9", f"https://{UPDATE_HOST}/pkg/keldra.deb", signature))
    stub.routes["/keldra/latest.json"] = newer

    # The check after start finds the release; its notes are text.
    d = c.launch()
    english(d)
    wait_shown(d, "update-modal", timeout=60)
    check(txt(d, "#update-desc") == tr(d, "update.available", v="9.9.9"), f"desc {txt(d, '#update-desc')}")
    notes = d.execute("return document.getElementById('update-notes').textContent")
    check(notes == NOTES.strip(), f"notes {notes!r}")
    check(d.execute("return document.querySelectorAll('#update-notes *').length === 0 && !window.__upd"),
          "notes became markup")
    # A package signed by another key is refused, and the button comes back.
    d.click("#update-now")
    wait_text(d, "update-progress", tr(d, "e.updateInstall"), timeout=40)
    check(d.execute("return !document.getElementById('update-now').disabled"), "install button stays disabled")
    check("/pkg/keldra.deb" in stub.paths(), f"package never fetched: {stub.paths()}")
    check(d.invoke("app_version") == ["ok", "0.58.57"], "program changed after a refused package")
    d.click("#update-later")
    check(d.wait_for("return document.getElementById('update-modal').hidden"), "dialog stayed open")

    # Manual checks: none newer, a failure, then a release again.
    open_settings(d, "general")
    for answer, expected in [((200, manifest("0.58.57", "https://x/y", signature)), tr(d, "update.upToDate")),
                             ((500, b""), tr(d, "e.updateCheck")),
                             ((200, b"{not json"), tr(d, "e.updateCheck"))]:
        stub.routes["/keldra/latest.json"] = answer
        d.click("#update-check-btn")
        wait_text(d, "update-status", expected, timeout=30)
        check(d.execute("return document.getElementById('update-modal').hidden"), "dialog opened")

    # Switched off: no check at start, the manual check still works.
    d.click("#updates-switch")
    check(d.execute("return localStorage.getItem('updates.on')") == "0", "switch not stored")
    c.wait_storage_saved(d)
    d.close()
    c.end_instances()
    stub.routes["/keldra/latest.json"] = (200, manifest("9.9.9", "https://x/y", signature, notes="   \n  "))
    before = len(stub.paths())
    d = c.launch()
    # The page would check a set delay after it starts. Calls are tracked
    # from before that moment (else the page starts again); a timer set
    # afterwards for longer fires after the check would have been sent.
    delay = d.execute_async("const done = arguments[arguments.length - 1];"
                            "fetch('/main.js').then((r) => r.text()).then("
                            "  (t) => done(Number(/UPDATE_CHECK_DELAY_MS = (\\d+)/.exec(t)[1])), () => done(null));")
    check(isinstance(delay, int), f"no start-up check delay in the page: {delay}")
    for _ in range(20):
        track_calls(d)
        if d.execute("return performance.now()") < delay:
            break
        reload(d)
    else:
        check(False, "the page never started quickly enough to watch it")
    d.execute_async("setTimeout(arguments[arguments.length - 1], arguments[0])", delay + 100)
    wait_answered(d)
    check(sent(d, "check_update") == 0 and len(stub.paths()) == before,
          f"checked at start while switched off: {stub.paths()[before:]}")
    open_settings(d, "general")
    d.click("#update-check-btn")
    wait_shown(d, "update-modal", timeout=30)
    check(txt(d, "#update-status") == "", "status line kept text")
    check(not shown(d, "update-notes"), "blank notes shown")


# ---- Browser integration ----

EXTENSION = "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"


def relay(c, extension, message):
    """One request through the native-messaging relay, as the browser starts it."""
    body = json.dumps(message).encode()
    out = subprocess.run([c.keldra, f"chrome-extension://{extension}/"], env=c.env, timeout=30,
                         input=struct.pack("=I", len(body)) + body, capture_output=True).stdout
    check(len(out) >= 4, f"relay answered {out!r}")
    (size,) = struct.unpack("=I", out[:4])
    return json.loads(out[4:4 + size])


def manifests(c):
    return [os.path.join(c.root, "config", browser, "NativeMessagingHosts", "com.keldra.bridge.json")
            for browser in ("google-chrome", "microsoft-edge")]


def case_browser(c):
    own_runtime(c)
    d = c.launch()
    english(d)
    open_settings(d, "general")
    check(txt(d, "#browser-state") == tr(d, "browser.off") and shown(d, "browser-id-row")
          and not shown(d, "browser-pair-row"), "integration not off at first")
    for typed, key in [("   ", "browser.noId"), (EXTENSION[:31], "e.badExtensionId"),
                       (EXTENSION[:31] + "Q", "e.badExtensionId")]:
        d.type_into("#browser-id", typed)
        d.click("#browser-toggle-btn")
        wait_text(d, "browser-status", tr(d, key))
    check(not any(os.path.exists(m) for m in manifests(c)), "a manifest written for a refused id")
    d.type_into("#browser-id", f"  {EXTENSION}  ")
    d.click("#browser-toggle-btn")
    check(d.wait_for("return document.getElementById('browser-pair-row').hidden === false"), "not turned on")
    check(txt(d, "#browser-state") == tr(d, "browser.on"), "state line")
    origin = f"chrome-extension://{EXTENSION.lower()}/"
    for path in manifests(c):
        with open(path) as f:
            host = json.load(f)
        check(host.get("allowed_origins") == [origin] and host.get("type") == "stdio", f"{path}: {host}")
        check(os.path.exists(host["path"]), f"{path}: host path {host['path']}")
    # Locked vault: the list asks for unlocking, pairing still opens.
    check(txt(d, "#browser-paired") == tr(d, "browser.unlockFirst"), f"paired {txt(d, '#browser-paired')}")
    close_settings(d)
    create_vault(d)

    # A browser pairs during the window; its label is shown as text.
    label = "<img src=x onerror=window.__br=1>Chromium & co"
    check(relay(c, EXTENSION.lower(), {"action": "associate", "client": label}).get("error") == "e.denied",
          "paired without a window")
    open_settings(d, "general")
    check(txt(d, "#browser-paired") == tr(d, "browser.none"), "paired list not empty")
    d.click("#browser-pair-btn")
    wait_text(d, "browser-status", tr(d, "browser.pairOpen"))
    answer = relay(c, EXTENSION.lower(), {"action": "associate", "client": label})
    check(answer.get("ok") is True and answer.get("assoc"), f"associate {answer}")
    close_settings(d)
    open_settings(d, "general")
    check(d.wait_for("return !!document.querySelector('#browser-paired .browser-row')"), "paired browser not listed")
    row = d.execute("return document.querySelector('#browser-paired .browser-row span').textContent")
    check(row.startswith(label + " \u00b7 ") and row.endswith(" "), f"row {row!r}")
    check(d.execute("return document.querySelectorAll('#browser-paired img').length === 0 && !window.__br"),
          "a browser label became markup")
    # Off and on again keeps the pairing; revoking removes it.
    d.click("#browser-toggle-btn")
    check(d.wait_for("return document.getElementById('browser-id-row').hidden === false"), "not turned off")
    check(not any(os.path.exists(m) for m in manifests(c)), "manifests left after turning off")
    d.click("#browser-toggle-btn")
    check(d.wait_for("return !!document.querySelector('#browser-paired .browser-row')"), "pairing lost on re-install")
    d.click("#browser-paired .browser-row button")
    wait_text(d, "browser-paired", tr(d, "browser.none"))
    query = relay(c, EXTENSION.lower(), {"action": "query", "assoc": answer["assoc"], "secret": answer["secret"],
                                         "url": "https://example.com"})
    check(query.get("ok") is False, f"a revoked browser was answered: {query}")


# ---- Sync ----

def listed(d, name, timeout=30):
    return d.wait_for(f"return Array.from(document.querySelectorAll('#entry-list *'))"
                      f".some((e) => e.childElementCount === 0 && e.textContent === {json.dumps(name)})", timeout=timeout)


def folder_state(folder):
    """Each file's modification time; a temp file renamed between the listing
    and its stat is left out."""
    state = {}
    with os.scandir(folder) as entries:
        for e in entries:
            try:
                state[e.name] = e.stat().st_mtime_ns
            except FileNotFoundError:
                pass
    return state


def wait_folder_change(folder, before, what, timeout=60):
    deadline = time.monotonic() + timeout
    while folder_state(folder) == before and time.monotonic() < deadline:
        time.sleep(0.2)
    check(folder_state(folder) != before, what)


def case_sync(c):
    own_runtime(c)
    shared = os.path.join(c.root, "shared")
    os.makedirs(shared)
    d = c.launch()
    english(d)
    create_vault(d)
    add_entry_ui(d, "From A", "From-A-passw0rd-long")
    open_settings(d)
    check(txt(d, "#sync-state") == tr(d, "sync.off") and not shown(d, "sync-actions-row"), "sync not off at first")
    # Cancelling the folder dialog leaves sync off, without a message, once its answer is in.
    track_calls(d)
    with_file_dialog(d, "#sync-enable-btn", None)
    wait_answered(d)
    check(sent(d, "sync_enable") == 1, "the dialog was not the program's")
    check(txt(d, "#sync-state") == tr(d, "sync.off") and txt(d, "#settings-err") == "", "cancel turned sync on")
    with_file_dialog(d, "#sync-enable-btn", shared + "/")
    check(d.wait_for("return document.getElementById('sync-actions-row').hidden === false", timeout=30),
          "sync not on: " + txt(d, "#settings-err"))
    state = txt(d, "#sync-state")
    prefix = tr(d, "sync.onDevice", id="")
    check(state.startswith(prefix) and len(state) == len(prefix) + 6, f"state {state!r}")
    check(txt(d, "#sync-path") == shared and txt(d, "#sync-enable-btn") == tr(d, "sync.change"), "sync rows")
    check(os.listdir(shared + "/"), "first pass wrote nothing")
    close_settings(d)
    # A change is pushed shortly after it is made.
    before = folder_state(shared + "/")
    add_entry_ui(d, "Second from A", "Second-A-passw0rd-long")
    wait_folder_change(shared, before, "the change was not pushed")
    d.close()
    c.end_instances()

    # A second data folder joins through the same folder and sees both entries.
    b = own_runtime(Case(c.keldra))
    try:
        e = b.launch()
        english(e)
        wait_shown(e, "screen-create")
        e.type_into("#create-pw", PASSWORD)
        with_file_dialog(e, "#join-btn", shared + "/")
        wait_shown(e, "screen-vault", timeout=60)
        check(listed(e, "From A") and listed(e, "Second from A"), "joined vault lacks A's entries")
        before = folder_state(shared + "/")
        add_entry_ui(e, "From B", "From-B-passw0rd-long")
        wait_folder_change(shared, before, "B's change was not pushed")
        open_settings(e)
        check(txt(e, "#sync-path") == shared, "joined device not syncing")
        check(txt(e, "#sync-state") != state, "both devices show one id")
        e.close()
        b.end_instances()
    finally:
        b.close()

    # A gets B's entry when it opens; turning sync off keeps the entries.
    d = c.launch()
    english(d)
    unlock_vault(d)
    check(listed(d, "From B"), "B's entry did not reach A")
    open_settings(d)
    d.click("#sync-now-btn")
    check(d.wait_for("return !document.getElementById('sync-now-btn').disabled"), "sync now did not end")
    check(txt(d, "#settings-err") == "", f"sync now: {txt(d, '#settings-err')}")
    d.click("#sync-disable-btn")
    wait_text(d, "sync-state", tr(d, "sync.off"))
    check(not shown(d, "sync-actions-row") and txt(d, "#sync-path") == "", "rows after disabling")
    check(listed(d, "From B"), "entries lost when sync was turned off")


# ---- Backup, CSV import and the emergency sheet ----

def case_backup(c):
    own_runtime(c)
    out = os.path.join(c.root, "out")
    os.makedirs(out)
    d = c.launch()
    english(d)
    create_vault(d)
    add_entry_ui(d, "Kept", "Kept-passw0rd-long")
    open_settings(d)
    export_caption = txt(d, "#export-btn")
    # Export: cancelled, then saved.
    with_file_dialog(d, "#export-btn", None)
    check(d.wait_for(f"return document.getElementById('export-btn').textContent === {json.dumps(export_caption)}"
                     " && !document.getElementById('export-btn').disabled"), "export button after cancel")
    check(txt(d, "#backup-status") == "", "cancelled export left a message")
    backup = os.path.join(out, "saved.keldra")
    with_file_dialog(d, "#export-btn", backup)
    wait_text(d, "backup-status", tr(d, "backup.exported"))
    check(d.execute("return document.getElementById('backup-status').classList.contains('is-ok')"), "ok colour")
    check(os.path.getsize(backup) > 0, "backup file empty")

    # CSV import: three rows, then a file without a known column.
    csv = os.path.join(out, "three.csv")
    with open(csv, "w") as f:
        f.write("name,username,password,url\nAlpha,a,Alpha-pw-1234567,https://a.example\n"
                "Beta,b,Beta-pw-1234567,https://b.example\n\"Gamma, Inc\",c,Gamma-pw-1234567,\n")
    with_file_dialog(d, "#import-csv-btn", csv)
    wait_text(d, "backup-status", tr(d, "backup.imported", n=3))
    check(listed(d, "Alpha") and listed(d, "Beta") and listed(d, "Gamma, Inc"), "imported rows not listed")
    bad = os.path.join(out, "bad.csv")
    with open(bad, "w") as f:
        f.write("colour,size\nred,1\n")
    with_file_dialog(d, "#import-csv-btn", bad)
    wait_text(d, "backup-status", tr(d, "e.csvInvalid"))

    # Restore: armed by a first click; a file that is no vault is refused.
    d.click("#restore-btn")
    check(txt(d, "#restore-btn") == tr(d, "btn.confirm")
          and d.execute("return document.getElementById('restore-btn').classList.contains('btn--danger')"), "armed")
    check(txt(d, "#backup-status") == tr(d, "backup.confirmRestore"), "warning")
    with_file_dialog(d, "#restore-btn", csv)
    wait_text(d, "backup-status", tr(d, "e.badBackup"))
    check(txt(d, "#restore-btn") == tr(d, "backup.restore") and d.invoke("is_unlocked") == ["ok", True],
          "a refused restore touched the vault")
    d.click("#restore-btn")
    with_file_dialog(d, "#restore-btn", backup)
    wait_shown(d, "screen-unlock", timeout=30)
    check(d.execute("return document.getElementById('settings-modal').hidden"), "settings left open")
    unlock_vault(d)
    check(listed(d, "Kept"), "restored vault lacks its entry")
    check(not listed(d, "Alpha", timeout=1), "restored vault holds entries made after the backup")

    # The emergency sheet, and what the print rules leave of the page.
    open_settings(d)
    d.click("#emergency-btn")
    wait_shown(d, "emergency-modal")
    check(txt(d, "#emergency-location") == os.path.join(c.root, "data", DATA_FOLDER, "vault.keldra"), "location")
    check(txt(d, "#emergency-recovery") == tr(d, "emergency.recoveryOff"), "recovery line")
    printed = d.execute(
        "for (const sheet of document.styleSheets) for (const rule of sheet.cssRules)"
        "  if (rule.media && rule.media.mediaText === 'print') rule.media.mediaText = 'all';"
        "const visible = (e) => getComputedStyle(e).visibility === 'visible' && getComputedStyle(e).display !== 'none';"
        "const sheet = document.getElementById('emergency-sheet'), r = sheet.getBoundingClientRect();"
        "const others = Array.from(document.body.querySelectorAll('*')).filter((e) =>"
        "  !sheet.contains(e) && !e.contains(sheet) && visible(e) && e.getClientRects().length > 0);"
        "return {left: r.left, top: r.top, width: r.width, page: document.documentElement.clientWidth,"
        "  others: others.map((e) => e.id || e.className), sheet: visible(sheet)};")
    check(printed["sheet"] and not printed["others"], f"print shows more than the sheet: {printed['others'][:5]}")
    check(printed["left"] == 0 and printed["top"] == 0 and printed["width"] == printed["page"], f"sheet at {printed}")
    shot = os.environ.get("KELDRA_E2E_SHOTS")
    if shot:
        with open(os.path.join(shot, "emergency-print.png"), "wb") as f:
            f.write(d.screenshot_png())


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
