"""End-to-end flows of the password vault through the real program, driven
by clicks and keystrokes: access and recovery, the entry list, the detail
and edit panes with the generator, the clipboard, the security level and the
master password.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 vault_e2e.py <keldra> <case>
Each case gets its own XDG folders."""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Case, check, run_cases  # noqa: E402
from webdriver import Keys  # noqa: E402

MASTER = "tide-lantern-83"
KEY_FORMAT = re.compile(r"^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$")
DAY_MS = 24 * 60 * 60 * 1000


# ---- Reading the page ----

def text(d, id_):
    return d.execute("return document.getElementById(arguments[0]).textContent", id_)


def value(d, id_):
    return d.execute("return document.getElementById(arguments[0]).value", id_)


def visible(d, id_):
    """Whether the element is drawn (neither it nor an ancestor hidden)."""
    return d.execute("const e = document.getElementById(arguments[0]);"
                     "return !!e && e.getClientRects().length > 0", id_)


def wait_js(d, script, *args, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        result = d.execute(script, *args)
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.1)


def wait_visible(d, id_, timeout=20):
    check(wait_js(d, "const e = document.getElementById(arguments[0]);"
                     "return !!e && e.getClientRects().length > 0", id_, timeout=timeout), f"#{id_} not shown")


def wait_hidden(d, id_, timeout=20):
    check(wait_js(d, "const e = document.getElementById(arguments[0]);"
                     "return !e || e.getClientRects().length === 0", id_, timeout=timeout), f"#{id_} still shown")


def wait_text(d, id_, expected, timeout=20):
    got = wait_js(d, "const e = document.getElementById(arguments[0]);"
                     "return e.textContent === arguments[1] ? true : ''", id_, expected, timeout=timeout)
    check(got, f"#{id_} reads {text(d, id_)!r}, not {expected!r}")


def wait_until(test, timeout=20):
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def ok(d, name, args=None):
    answer = d.invoke(name, args)
    check(answer[0] == "ok", f"{name}: {answer}")
    return answer[1]


def clipboard():
    """What another program reads from the clipboard ("" when nothing)."""
    run = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return run.stdout.decode() if run.returncode == 0 else ""


def rows(d):
    """The list as drawn: ("entry"|"group"|"fav", name, extra) per row."""
    return d.execute(
        "return Array.from(document.querySelectorAll('#entry-list > li:not(.entries__spacer)'), (li) => {"
        "  if (li.classList.contains('entry')) return ['entry', li.querySelector('.entry__name').textContent,"
        "    li.classList.contains('entry--grouped')];"
        "  const name = li.querySelector('.group__name').textContent;"
        "  return [li.classList.contains('group--fav') ? 'fav' : 'group', name,"
        "    li.classList.contains('is-collapsed')];"
        "})")


def entry_row(d, name):
    el = d.execute("return Array.from(document.querySelectorAll('#entry-list li.entry'))"
                   ".find((li) => li.querySelector('.entry__name').textContent === arguments[0]) || null", name)
    check(el is not None, f"no row for {name!r}")
    return el


def group_header(d, name):
    el = d.execute("return Array.from(document.querySelectorAll('#entry-list li.group'))"
                   ".find((li) => li.dataset.group === arguments[0]) || null", name)
    check(el is not None, f"no header for group {name!r}")
    return el


def inside(d, el, css):
    return d.execute("return arguments[0].querySelector(arguments[1])", el, css)


# ---- What a user does ----

def open_settings(d, section):
    d.click("#open-settings-btn")
    # The dialog settles on its vault section once it is filled.
    check(wait_js(d, "return !!document.querySelector('#settings-nav .is-active[data-section=vault]')"),
          "settings dialog not filled")
    d.click(f"#settings-nav [data-section={section}]")


def set_lang(d, code):
    open_settings(d, "general")
    d.click(f"#lang-select option[value={code}]")
    check(wait_js(d, "return document.documentElement.lang === arguments[0]", code), f"language {code} not chosen")
    d.click("#settings-close-x")
    wait_hidden(d, "settings-modal")


def create_vault(d, password=MASTER, recovery=False, level=None):
    wait_visible(d, "screen-create")
    if level:
        d.click(f"#level-picker .level[data-level={level}]")
    d.type_into("#create-pw", password)
    d.type_into("#create-pw2", password)
    if recovery:
        d.click("#create-recovery")
    d.click("#create-btn")


def enter_new_vault(d, **kw):
    create_vault(d, **kw)
    wait_visible(d, "screen-vault", timeout=40)


def unlock(d, password):
    wait_visible(d, "screen-unlock")
    d.type_into("#unlock-pw", password)
    d.send_keys("#unlock-pw", Keys.ENTER)


def lock(d):
    d.click("#lock-btn")
    wait_visible(d, "screen-unlock")


def fill_entry(d, name, username="", password="", url="", note="", fields=(), group=None):
    d.type_into("#f-name", name)
    if username:
        d.type_into("#f-username", username)
    if password:
        d.type_into("#f-password", password)
    if url:
        d.type_into("#f-url", url)
    if note:
        d.type_into("#f-note", note)
    for label, val, secret in fields:
        d.click("#add-field-btn")
        row = d.execute("return document.querySelector('#f-fields .field-row:last-child')")
        d.send_keys(inside(d, row, "[data-fieldlabel]"), label)
        d.send_keys(inside(d, row, "[data-fieldvalue]"), val)
        if secret:
            d.click(inside(d, row, "[data-fieldsecret]"))
    if group is not None:
        d.click(d.execute("return Array.from(document.querySelectorAll('#f-group option'))"
                          ".find((o) => o.value === arguments[0])", group))


def click_backdrop(d, modal_id):
    """Clicks the dialog's backdrop near the window's top-left corner, off its panel."""
    backdrop = d.find(f"#{modal_id} .modal__backdrop")
    w, h = d.execute("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height]", backdrop)
    d.click_at(backdrop, -int(w / 2) + 10, -int(h / 2) + 10)


def save_entry(d):
    d.click("#entry-form button[type=submit]")
    wait_hidden(d, "detail-edit")


def open_row_menu(d, name):
    row = entry_row(d, name)
    d.hover(row)  # the menu button shows under the pointer
    d.click(inside(d, row, ".entry__menu-btn"))


def menu_item(d, action):
    return d.execute("return Array.from(document.querySelectorAll('.menu:not([hidden]) [data-action]'))"
                     ".find((b) => b.dataset.action === arguments[0]) || null", action)


def click_menu(d, action):
    item = menu_item(d, action)
    check(item is not None, f"no open menu item {action}")
    d.click(item)


def drag(d, source, target):
    """Drags one list row onto another (or onto the list's empty space when
    target is None) with the real pointer, as a person would."""
    def centre(el, low=False):
        return d.execute("const r = arguments[0].getBoundingClientRect();"
                         "return [Math.round(window.screenX + r.left + r.width / 2),"
                         "        Math.round(window.screenY + r.top + (arguments[1] ? r.height - 4 : r.height / 2))]",
                         el, low)
    x, y = centre(source)
    tx, ty = centre(target) if target is not None else centre(d.find("#entry-list"), True)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True)
    for step in range(1, 9):
        time.sleep(0.08)
        subprocess.run(["xdotool", "mousemove", str(x + (tx - x) * step // 8), str(y + (ty - y) * step // 8)],
                       check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mousemove", str(tx), str(ty + 1)], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.5)


# ---- Cases ----

def case_access(c):
    """First run with a recovery key, a refused and an accepted unlock in two
    languages, then access recovered with the key typed loosely."""
    d = c.launch()
    wait_visible(d, "screen-create")
    set_lang(d, "fr")
    # Too short, then two entries that differ: nothing is created.
    d.type_into("#create-pw", "seven77")
    d.type_into("#create-pw2", "seven77")
    d.click("#create-btn")
    wait_text(d, "create-err", "Au moins 8 caractères.")
    d.type_into("#create-pw", MASTER)
    d.type_into("#create-pw2", MASTER + "x")
    d.click("#create-btn")
    wait_text(d, "create-err", "Les deux saisies diffèrent.")
    check(ok(d, "vault_exists") is False, "a vault was created from refused input")

    create_vault(d, recovery=True)
    wait_visible(d, "recovery-modal", timeout=40)
    key = text(d, "recovery-code")
    check(KEY_FORMAT.match(key), f"recovery key {key!r}")
    check(visible(d, "screen-create") and not visible(d, "screen-vault"), "the vault shows before the key is saved")
    check(value(d, "create-pw") == "" and value(d, "create-pw2") == "", "password fields kept after creation")
    # The dialog has one way out.
    d.keys(Keys.ESCAPE)
    click_backdrop(d, "recovery-modal")
    check(visible(d, "recovery-modal"), "Escape or the backdrop closed the recovery-code dialog")
    d.click("#recovery-copy")
    wait_text(d, "recovery-copy", "Copiée")
    check(clipboard() == key, "Copy did not put the key on the clipboard")
    d.click("#recovery-done")
    wait_visible(d, "screen-vault")
    check(text(d, "recovery-code") == "", "the key stays in the closed dialog")
    check(wait_until(lambda: clipboard() == "", 10), "the copied key stays on the clipboard")

    # Wrong password in French, then in English; the field is emptied each time.
    lock(d)
    check(visible(d, "forgot-link"), "no recovery link for a vault with a key")
    unlock(d, "not the password")
    wait_text(d, "unlock-err", "Mot de passe incorrect")
    check(value(d, "unlock-pw") == "", "refused password left in the field")
    set_lang(d, "en")
    d.click("#unlock-btn")  # an empty field is sent as it is
    wait_text(d, "unlock-err", "Incorrect password")
    unlock(d, MASTER)
    wait_visible(d, "screen-vault")

    # Recovery: a wrong key keeps everything typed; the right one in lower
    # case without hyphens opens the vault with a new password.
    lock(d)
    d.click("#forgot-link")
    wait_visible(d, "recover-modal")
    check(d.execute("return document.activeElement.id") == "recover-code", "focus not in the key field")
    new_master = "harbour-quill-47"
    d.send_keys("#recover-code", "aaaa bbbb cccc dddd eeee ffff gggg hhhh")
    d.send_keys("#recover-new", new_master)
    d.send_keys("#recover-new2", new_master)
    d.click("#recover-form button[type=submit]")
    wait_text(d, "recover-err", "Incorrect password")
    check([value(d, i) for i in ("recover-code", "recover-new", "recover-new2")] ==
          ["aaaa bbbb cccc dddd eeee ffff gggg hhhh", new_master, new_master], "a failed recovery emptied fields")
    d.type_into("#recover-code", key.replace("-", "").lower())
    d.click("#recover-form button[type=submit]")
    wait_visible(d, "screen-vault", timeout=40)
    check(not visible(d, "recover-modal"), "recover dialog left open")
    lock(d)
    unlock(d, MASTER)
    wait_text(d, "unlock-err", "Incorrect password")
    unlock(d, new_master)
    wait_visible(d, "screen-vault")


BANK = '<img src=x onerror="window.__injected = 1">Bank'
WORK = "<b>Work</b>"


def case_entries(c):
    """First run without a recovery key; a login with custom fields and a
    note added, shown, edited, searched and deleted; markup-looking names
    stay text."""
    d = c.launch()
    set_lang(d, "fr")
    enter_new_vault(d)
    check(not visible(d, "recovery-modal"), "a recovery key was shown without being asked for")
    check(visible(d, "vault-empty"), "an empty vault shows no empty text")

    d.click("#add-group-btn")
    wait_visible(d, "group-modal")
    d.send_keys("#group-name", WORK + Keys.ENTER)
    wait_hidden(d, "group-modal")

    d.click("#add-btn")
    wait_visible(d, "detail-edit")
    d.type_into("#f-name", "   ")
    d.click("#entry-form button[type=submit]")
    wait_text(d, "entry-err", "Le nom est requis.")
    fill_entry(d, BANK, username="alice", password="Tr0ub4dor&3x", url="  https://bank.example  ",
               note=" branch 12 ", fields=[("PIN", "4321", True), ("Branch", "Main St", False)], group=WORK)
    # A double click on Save adds the entry once.
    d.double_click("#entry-form button[type=submit]")
    wait_hidden(d, "detail-edit")
    stored = wait_until(lambda: len(ok(d, "list_entries")) == 1, 3) and ok(d, "list_entries")
    check(stored, f"a double click on Save stored {len(ok(d, 'list_entries'))} entries")
    bank = stored[0]
    check((bank["name"], bank["username"], bank["url"], bank["note"], bank["group"], bank["kind"]) ==
          (BANK, "alice", "https://bank.example", "branch 12", WORK, "login"), f"stored entry {bank}")
    check(bank["fields"] == [{"label": "PIN", "value": "4321", "secret": True},
                             {"label": "Branch", "value": "Main St", "secret": False}], f"fields {bank['fields']}")

    # The saved entry is the selection; secrets are masked until revealed.
    check(wait_js(d, "return document.querySelector('#detail .detail__name')?.textContent === arguments[0]", BANK),
          "the saved entry is not shown")
    check(rows(d) == [["group", WORK, False], ["entry", BANK, True]], f"list {rows(d)}")
    values = lambda: d.execute("return Array.from(document.querySelectorAll('#detail .detail__pw-val'),"
                               " (e) => e.textContent)")
    dots = "\u2022" * 12
    check(values() == [dots, "branch 12", dots, "Main St"], f"detail values {values()}")
    d.click("#detail [data-action=reveal]")
    d.click("#detail [data-action=reveal-field]")
    check(values() == ["Tr0ub4dor&3x", "branch 12", "4321", "Main St"], f"revealed values {values()}")
    check(d.execute("return document.querySelectorAll('#entry-list img, #detail img, #entry-list b').length") == 0
          and d.execute("return window.__injected === undefined"), "a name was read as markup")

    # A note, added through the kind switch.
    d.click("#add-btn")
    wait_visible(d, "detail-edit")
    d.click("#entry-type [data-kind=note]")
    check(not visible(d, "f-login-fields"), "login fields shown for a note")
    fill_entry(d, "Recipes", note="flour, water")
    save_entry(d)

    # Edit from the row menu: the stored password is in the form; a field row
    # removed and the username changed.
    open_row_menu(d, BANK)
    click_menu(d, "edit-entry-row")
    wait_visible(d, "detail-edit")
    check(value(d, "f-password") == "Tr0ub4dor&3x", "the edit pane lacks the stored password")
    d.type_into("#f-username", "bob")
    d.click(d.find_all("#f-fields [data-fielddel]")[1])
    save_entry(d)
    bank = next(e for e in ok(d, "list_entries") if e["id"] == bank["id"])
    check(bank["username"] == "bob" and bank["fields"] == [{"label": "PIN", "value": "4321", "secret": True}],
          f"edited entry {bank}")
    check(ok(d, "reveal_password", {"id": bank["id"]}) == "Tr0ub4dor&3x", "editing changed the password")

    # An entry whose password cannot be fetched does not open for editing.
    recipes = next(e for e in ok(d, "list_entries") if e["name"] == "Recipes")
    ok(d, "delete_entry", {"id": recipes["id"]})
    open_row_menu(d, "Recipes")
    click_menu(d, "edit-entry-row")
    wait_text(d, "vault-err", "Entrée introuvable")
    check(not visible(d, "detail-edit"), "the edit pane opened without the stored password")
    d.click("#lock-btn")
    wait_visible(d, "screen-unlock")
    unlock(d, MASTER)
    wait_visible(d, "screen-vault")

    # Search matches usernames; a search without hits shows the empty text.
    d.send_keys("#search", "BO")
    check(wait_js(d, "return document.querySelectorAll('#entry-list li.entry').length === 1"), f"search {rows(d)}")
    d.send_keys("#search", "zz")
    check(wait_js(d, "return !document.getElementById('vault-empty').hidden"), "no empty text for a search")
    d.clear("#search")
    d.send_keys("#search", " ")  # an input event with a blank search: the whole list
    d.clear("#search")
    check(wait_js(d, "return document.querySelectorAll('#entry-list li.entry').length === 1"), f"list {rows(d)}")

    # Delete from the detail pane's menu, after the confirmation.
    d.click(entry_row(d, BANK))
    d.click("#detail [data-action=detail-menu]")
    click_menu(d, "delete-entry")
    click_menu(d, "confirm-del-entry")
    check(wait_js(d, "return document.querySelectorAll('#entry-list li.entry').length === 0"), f"list {rows(d)}")
    check(ok(d, "list_entries") == [], "the entry was not deleted")
    check(d.execute("return !!document.querySelector('#detail .detail__placeholder')"), "pane not emptied")


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
