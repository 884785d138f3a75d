"""End-to-end flows of the password vault through the real program, driven
by clicks and keystrokes: access and recovery, the entry list, the detail
and edit panes with the generator, the clipboard, the security level and the
master password.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 vault_e2e.py <keldra> <case>
Each case gets its own XDG folders."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Case, check, run_cases, sent, track_calls, wait_answered  # noqa: E402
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


def wait_js(d, script, *args, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        result = d.execute(script, *args)
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.1)


def wait_visible(d, id_, timeout=30):
    check(wait_js(d, "const e = document.getElementById(arguments[0]);"
                     "return !!e && e.getClientRects().length > 0", id_, timeout=timeout), f"#{id_} not shown")


def wait_hidden(d, id_, timeout=30):
    check(wait_js(d, "const e = document.getElementById(arguments[0]);"
                     "return !e || e.getClientRects().length === 0", id_, timeout=timeout), f"#{id_} still shown")


def wait_text(d, id_, expected, timeout=30):
    got = wait_js(d, "const e = document.getElementById(arguments[0]);"
                     "return e.textContent === arguments[1] ? true : ''", id_, expected, timeout=timeout)
    check(got, f"#{id_} reads {text(d, id_)!r}, not {expected!r}")


def wait_until(test, timeout=30):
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
    # The dialog settles on its vault section once it is filled. The section
    # last shown stays marked while it is closed: mark General first, so that
    # the end of this opening shows.
    d.execute("document.querySelector('#settings-nav [data-section=general]').click()")
    d.click("#open-settings-btn")
    check(wait_js(d, "return !!document.querySelector('#settings-nav .is-active[data-section=vault]')"),
          "settings dialog not filled")
    d.click(f"#settings-nav [data-section={section}]")


def set_lang(d, code):
    open_settings(d, "general")
    d.click(f"#lang-select option[value={code}]")
    check(wait_js(d, "return document.documentElement.lang === arguments[0]", code), f"language {code} not chosen")
    d.click("#settings-close-x")
    wait_hidden(d, "settings-modal")


def create_vault(d, password=MASTER, recovery=False):
    wait_visible(d, "screen-create")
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


def save_entry(d, name):
    """Saves the edit pane and waits until the list is redrawn with the saved entry selected."""
    d.click("#entry-form button[type=submit]")
    wait_hidden(d, "detail-edit")
    check(wait_js(d, "const row = document.querySelector('#entry-list li.entry.is-selected .entry__name');"
                     "return row?.textContent === arguments[0]"
                     " && document.querySelector('#detail .detail__name')?.textContent === arguments[0]", name),
          f"{name!r} not selected after saving")


def select_entry(d, name):
    """Clicks an entry's row and waits for its detail with the fetched password."""
    d.click(entry_row(d, name))
    check(wait_js(d, "return document.querySelector('#detail .detail__name')?.textContent === arguments[0]"
                     " && !!document.querySelector('#detail .detail__leak')", name), f"{name!r} not shown")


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


# Records the drag events the page sees; e2eDropTarget is the row a drag
# is meant for (null: the list's empty space, outside every row).
DRAG_LOG = """
if (!window.e2eDrags) {
  window.e2eDrags = [];
  for (const type of ['dragstart', 'dragover', 'dragend'])
    document.addEventListener(type, (e) => window.e2eDrags.push([type, e.target]), true);
}
window.e2eDrags.length = 0;
window.e2eDropTarget = arguments[0];
"""


def drag(d, source, target):
    """Drags one list row onto another (or onto the list's empty space when
    target is None) with the real pointer, as a person would. Each step waits
    for the page: the drag has begun before the pointer settles on the
    target, and the button is released once a dragover has reached it."""
    def centre(el, low=False):
        return d.execute("const r = arguments[0].getBoundingClientRect();"
                         "return [Math.round(window.screenX + r.left + r.width / 2),"
                         "        Math.round(window.screenY + r.top + (arguments[1] ? r.height - 4 : r.height / 2))]",
                         el, low)

    def seen(event):
        return d.execute("return window.e2eDrags.some(([type]) => type === arguments[0])", event)

    def over_target():
        return d.execute("const t = window.e2eDropTarget, list = document.getElementById('entry-list');"
                         "return window.e2eDrags.some(([type, e]) => type === 'dragover' && (t ? t.contains(e)"
                         "  : list.contains(e) && !e.closest('li.entry, li.group')))")

    x, y = centre(source)
    tx, ty = centre(target) if target is not None else centre(d.find("#entry-list"), True)
    d.execute(DRAG_LOG, target)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True)
    for step in range(1, 9):
        subprocess.run(["xdotool", "mousemove", str(x + (tx - x) * step // 8), str(y + (ty - y) * step // 8)],
                       check=True)
    check(wait_until(lambda: seen("dragstart"), 30), "the drag did not start")
    # The motions above may all have passed before the drag took the
    # pointer: nudge it on the target until a dragover arrives there.
    for nudge in range(300):
        if over_target():
            break
        subprocess.run(["xdotool", "mousemove", str(tx), str(ty + nudge % 2)], check=True)
        time.sleep(0.1)
    check(over_target(), "the drag never reached its target")
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    check(wait_until(lambda: seen("dragend"), 30), "the drag did not end")


def login(name, group=""):
    return {"name": name, "username": "", "password": "pw-" + name, "url": "", "note": "", "group": group,
            "kind": "login", "fields": [], "autofill": False}


def wait_order(d, stored, drawn):
    """Waits for the stored entry order [(name, group)] and the drawn list
    (entry names, group headers as "[name]")."""
    if stored is not None:
        check(wait_until(lambda: [(e["name"], e["group"]) for e in ok(d, "list_entries")] == stored),
              f"stored order {[(e['name'], e['group']) for e in ok(d, 'list_entries')]}")
    shown = lambda: [name if kind == "entry" else f"[{name}]" for kind, name, _ in rows(d)]
    check(wait_until(lambda: shown() == drawn), f"drawn list {shown()}")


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

    # Enter pressed twice quickly creates one vault.
    d.type_into("#create-pw", MASTER)
    d.type_into("#create-pw2", MASTER)
    d.click("#create-recovery")
    track_calls(d)
    d.send_keys("#create-pw2", Keys.ENTER + Keys.ENTER)
    wait_visible(d, "recovery-modal", timeout=40)
    key = text(d, "recovery-code")
    check(KEY_FORMAT.match(key), f"recovery key {key!r}")
    wait_answered(d)
    check(sent(d, "create_vault") == 1 and text(d, "create-err") == "" and text(d, "recovery-code") == key,
          "a second creation was attempted")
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
    check(wait_js(d, "return !!document.querySelector('#entry-list li.group')"), "the new group is not drawn")

    d.click("#add-btn")
    wait_visible(d, "detail-edit")
    d.type_into("#f-name", "   ")
    d.click("#entry-form button[type=submit]")
    wait_text(d, "entry-err", "Le nom est requis.")
    fill_entry(d, BANK, username="alice", password="Tr0ub4dor&3x", url="  https://bank.example  ",
               note=" branch 12 ", fields=[("PIN", "4321", True), ("Branch", "Main St", False)], group=WORK)
    # A double click on Save adds the entry once.
    track_calls(d)
    d.double_click("#entry-form button[type=submit]")
    wait_hidden(d, "detail-edit")
    check(wait_js(d, "return document.querySelector('#detail .detail__name')?.textContent === arguments[0]", BANK),
          "the saved entry is not shown")
    wait_answered(d)
    check(sent(d, "add_entry") == 1, f"a double click on Save sent {sent(d, 'add_entry')} additions")
    stored = ok(d, "list_entries")
    check(len(stored) == 1, f"a double click on Save stored {len(stored)} entries")
    bank = stored[0]
    check((bank["name"], bank["username"], bank["url"], bank["note"], bank["group"], bank["kind"]) ==
          (BANK, "alice", "https://bank.example", "branch 12", WORK, "login"), f"stored entry {bank}")
    check(bank["fields"] == [{"label": "PIN", "value": "4321", "secret": True},
                             {"label": "Branch", "value": "Main St", "secret": False}], f"fields {bank['fields']}")

    # The saved entry is the selection; secrets are masked until revealed.
    check(wait_js(d, "return !!document.querySelector('#entry-list li.entry.is-selected')"
                     " && !!document.querySelector('#detail .detail__leak')"), "the saved entry is not selected")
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
    save_entry(d, "Recipes")

    # Edit from the row menu: the stored password is in the form; a field row
    # removed and the username changed.
    open_row_menu(d, BANK)
    click_menu(d, "edit-entry-row")
    wait_visible(d, "detail-edit")
    check(value(d, "f-password") == "Tr0ub4dor&3x", "the edit pane lacks the stored password")
    d.type_into("#f-username", "bob")
    d.click(d.find_all("#f-fields [data-fielddel]")[1])
    save_entry(d, BANK)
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

    # Search matches names and usernames, as typed; no hits shows the empty text.
    ok(d, "add_entry", {"input": login("Zeta")})
    lock(d)
    unlock(d, MASTER)
    wait_visible(d, "screen-vault")
    entry_names = lambda: [name for kind, name, _ in rows(d) if kind == "entry"]
    check(entry_names() == ["Zeta", BANK], f"list {rows(d)}")
    d.send_keys("#search", "BO")
    check(wait_until(lambda: entry_names() == [BANK]), f"search by username {rows(d)}")
    d.send_keys("#search", "zz")
    check(wait_js(d, "return !document.getElementById('vault-empty').hidden"), "no empty text for a search")
    d.send_keys("#search", Keys.CONTROL + "a" + Keys.NULL + Keys.BACKSPACE)
    check(wait_until(lambda: entry_names() == ["Zeta", BANK]), f"list after the search {rows(d)}")

    # Delete from the detail pane's menu, after the confirmation.
    select_entry(d, BANK)
    d.click("#detail [data-action=detail-menu]")
    click_menu(d, "delete-entry")
    click_menu(d, "confirm-del-entry")
    check(wait_until(lambda: entry_names() == ["Zeta"]), f"list after deleting {rows(d)}")
    check([e["name"] for e in ok(d, "list_entries")] == ["Zeta"], "the entry was not deleted")
    check(d.execute("return document.querySelector('#detail .detail__placeholder')?.textContent")
          == "Sélectionnez une entrée", "the pane still shows the deleted entry")


def case_groups(c):
    """Favourites, a group's collapse kept across a restart of the program,
    reordering by drag and drop, and entries whose group is not listed."""
    d = c.launch()
    enter_new_vault(d)
    for group in ("Home", "Work"):
        d.click("#add-group-btn")
        d.send_keys("#group-name", group + Keys.ENTER)
        wait_hidden(d, "group-modal")
    # Entries made behind the page, one of them in a group the vault does not list.
    for name, group in (("Alpha", ""), ("Bravo", "Home"), ("Charlie", "Home"), ("Delta", "Gone"), ("Echo", "Work")):
        ok(d, "add_entry", {"input": login(name, group)})
    lock(d)
    unlock(d, MASTER)
    wait_visible(d, "screen-vault")
    check(rows(d) == [["entry", "Alpha", False], ["entry", "Delta", False], ["group", "Home", False],
                      ["entry", "Bravo", True], ["entry", "Charlie", True], ["group", "Work", False],
                      ["entry", "Echo", True]], f"list {rows(d)}")

    # Each drop is checked in the vault's stored order and in the list as
    # redrawn. An entry dropped onto another row goes just before it, into its group.
    drag(d, entry_row(d, "Echo"), entry_row(d, "Bravo"))
    wait_order(d, [("Alpha", ""), ("Echo", "Home"), ("Bravo", "Home"), ("Charlie", "Home"), ("Delta", "Gone")],
               ["Alpha", "Delta", "[Home]", "Echo", "Bravo", "Charlie", "[Work]"])
    # Onto a group header: last of that group.
    drag(d, entry_row(d, "Alpha"), group_header(d, "Work"))
    wait_order(d, [("Echo", "Home"), ("Bravo", "Home"), ("Charlie", "Home"), ("Delta", "Gone"), ("Alpha", "Work")],
               ["Delta", "[Home]", "Echo", "Bravo", "Charlie", "[Work]", "Alpha"])
    # Onto the list's empty space: ungrouped, after the last ungrouped entry.
    drag(d, entry_row(d, "Echo"), None)
    wait_order(d, [("Bravo", "Home"), ("Charlie", "Home"), ("Delta", "Gone"), ("Echo", ""), ("Alpha", "Work")],
               ["Delta", "Echo", "[Home]", "Bravo", "Charlie", "[Work]", "Alpha"])
    # A group header dropped onto another goes before it.
    drag(d, group_header(d, "Work"), group_header(d, "Home"))
    check(wait_until(lambda: ok(d, "list_groups") == ["Work", "Home"]), f"groups {ok(d, 'list_groups')}")
    wait_order(d, None, ["Delta", "Echo", "[Work]", "Alpha", "[Home]", "Bravo", "Charlie"])

    # Favourites: a section of its own; a drop on its header changes nothing.
    select_entry(d, "Charlie")
    d.click("#detail [data-action=toggle-fav]")
    check(wait_js(d, "return !!document.querySelector('#entry-list li.group--fav')"), "no favourites section")
    check(rows(d)[0][0] == "fav" and rows(d)[1] == ["entry", "Charlie", True], f"list {rows(d)}")
    before = [(e["name"], e["group"]) for e in ok(d, "list_entries")]
    track_calls(d)
    drag(d, entry_row(d, "Bravo"), d.find("#entry-list li.group--fav"))
    wait_answered(d)
    check(sent(d, "reorder_entries") == 0 and [(e["name"], e["group"]) for e in ok(d, "list_entries")] == before,
          "a drop on the favourites header moved")
    check(visible(d, "screen-vault") and not d.execute("return document.getElementById('vault-err').textContent"),
          "a drop on the favourites header reported an error")

    # Collapsing survives a restart of the program.
    d.click(inside(d, group_header(d, "Home"), ".group__toggle"))
    check(wait_js(d, "return document.querySelectorAll('#entry-list li.entry--grouped').length === 2"),
          f"collapsed list {rows(d)}")
    c.wait_storage_saved(d)
    d.close()
    c.end_instances()
    d = c.launch()
    unlock(d, MASTER)
    wait_visible(d, "screen-vault")
    check(rows(d) == [["fav", rows(d)[0][1], False], ["entry", "Charlie", True], ["entry", "Delta", False],
                      ["entry", "Echo", False], ["group", "Work", False], ["entry", "Alpha", True],
                      ["group", "Home", True]],
          f"list after restart {rows(d)}")


def case_generator_clipboard(c):
    """A copied password read back from outside the program, gone after the
    clearing delay; meanwhile the generator in both modes and its errors."""
    d = c.launch()
    set_lang(d, "fr")
    enter_new_vault(d)
    d.click("#add-btn")
    wait_visible(d, "detail-edit")
    fill_entry(d, "Mail", username="carol", password="Kite-Meadow-19")
    save_entry(d, "Mail")
    select_entry(d, "Mail")
    d.click("#detail [data-action=reveal]")
    check(wait_js(d, "return document.querySelector('#detail .detail__pw-val')?.textContent === 'Kite-Meadow-19'"),
          "revealed password differs")
    # The copy happens between these two moments; the clearing 20 s after it.
    clicked = time.monotonic()
    d.click("#detail [data-action=copy]")
    check(wait_until(lambda: clipboard() == "Kite-Meadow-19", 30), "the copied password is not on the clipboard")
    copied = time.monotonic()

    # While the clipboard waits for its clearing: the generator.
    d.click("#add-btn")
    wait_visible(d, "detail-edit")
    d.send_keys("#f-name", "Forum")
    boxes = ("gen-lower", "gen-upper", "gen-digits", "gen-symbols")
    ticked = lambda b: d.execute("return document.getElementById(arguments[0]).checked", b)
    check(all(ticked(b) for b in boxes), "character classes not all ticked at first")
    for length, kept, error in (("300", boxes, "Longueur invalide"), ("24", (), "Choisissez au moins un type de caractère")):
        d.type_into("#gen-length", length)
        for b in boxes:
            if ticked(b) != (b in kept):
                d.click(f"#{b}")
        d.click("#gen-btn")
        wait_text(d, "entry-err", error)
        check(value(d, "f-password") == "", "a failed generation filled the password")
    d.type_into("#gen-length", "-1")  # refused by the command's argument reader, its text shown as it is
    d.click("#gen-btn")
    check(wait_js(d, "return document.getElementById('entry-err').textContent !== ''"), "no error for a negative length")
    d.click("#gen-lower")
    d.click("#gen-digits")
    d.type_into("#gen-length", "24")
    d.click("#gen-btn")
    check(wait_js(d, "return document.getElementById('f-password').value !== ''"), "nothing generated")
    check(re.fullmatch(r"[a-z0-9]{24}", value(d, "f-password")) and
          d.execute("return document.getElementById('f-password').type") == "text", f"generated {value(d, 'f-password')!r}")
    check(text(d, "entry-err") == "", "error left after a generation")

    d.click("#gen-modes [data-genmode=phrase]")
    check(visible(d, "gen-phrase") and not visible(d, "gen-chars"), "phrase options not shown")
    d.type_into("#gen-words", "40")
    d.click("#gen-btn")
    wait_text(d, "entry-err", "Longueur invalide")
    d.type_into("#gen-words", "4")
    d.type_into("#gen-sep", "+")
    d.click("#gen-cap")
    d.click("#gen-btn")
    check(wait_js(d, "return /^([A-Z][^+]*\\+){4}[0-9]$/.test(document.getElementById('f-password').value)"),
          f"passphrase {value(d, 'f-password')!r}")
    phrase = value(d, "f-password")
    save_entry(d, "Forum")
    forum = next(e for e in ok(d, "list_entries") if e["name"] == "Forum")
    check(ok(d, "reveal_password", {"id": forum["id"]}) == phrase, "the generated passphrase was not saved")
    # A new entry opens masked and empty, in character mode, with the options as last set.
    d.click("#add-btn")
    wait_visible(d, "detail-edit")
    check((value(d, "f-password"), d.execute("return document.getElementById('f-password').type"), value(d, "gen-words"),
           visible(d, "gen-chars")) == ("", "password", "4", True), "the edit pane reopened with stale state")
    d.click("#cancel-btn")
    wait_hidden(d, "detail-edit")

    # Copying put the password on the clipboard for 20 s, then nothing.
    check(wait_until(lambda: clipboard() == "", copied + 20 + 30 - time.monotonic()),
          "the clipboard still holds the password")
    check(time.monotonic() - clicked >= 19, "the clipboard was cleared before its delay")


def case_level_password(c):
    """The level picker, a master-password change checked by locking, and a
    level change that moves the accent only once confirmed."""
    d = c.launch()
    set_lang(d, "fr")
    level = lambda: d.execute("return document.documentElement.dataset.level")
    wait_visible(d, "screen-create")
    d.click("#level-picker .level[data-level=fort]")
    check(level() == "fort" and text(d, "chip-name") == "Fort", "the accent did not follow the picker")
    d.click("#level-picker .level[data-level=normal]")
    enter_new_vault(d)

    new_master = "orchard-velvet-52"
    open_settings(d, "vault")
    d.click("#change-password-btn")
    wait_visible(d, "password-modal")
    d.send_keys("#cur-pw", MASTER)
    d.send_keys("#new-pw", "seven77")
    d.send_keys("#new-pw2", "seven77")
    d.click("#password-form button[type=submit]")
    wait_text(d, "password-err", "Au moins 8 caractères.")
    d.type_into("#cur-pw", "not the password")
    d.type_into("#new-pw", new_master)
    d.type_into("#new-pw2", new_master)
    d.click("#password-form button[type=submit]")
    wait_text(d, "password-err", "Mot de passe incorrect")
    check([value(d, i) for i in ("cur-pw", "new-pw", "new-pw2")] == ["", new_master, new_master],
          "a refused change emptied more than the current password")
    d.send_keys("#cur-pw", MASTER)
    d.click("#password-form button[type=submit]")
    wait_hidden(d, "password-modal")
    d.click("#settings-close-x")
    lock(d)
    unlock(d, MASTER)
    wait_text(d, "unlock-err", "Mot de passe incorrect")
    unlock(d, new_master)
    wait_visible(d, "screen-vault")

    open_settings(d, "vault")
    d.click("#change-level-btn")
    wait_visible(d, "level-modal")
    check(d.execute("return document.querySelector('#level-modal-picker .is-active').dataset.level") == "normal",
          "the level dialog does not start at the vault's level")
    desc = text(d, "level-modal-desc")
    d.click("#level-modal-picker .level[data-level=fort]")
    check(text(d, "level-modal-desc") != desc and level() == "normal", "choosing in the dialog moved the accent")
    d.click("#level-form button[type=submit]")
    wait_text(d, "level-modal-err", "Saisissez votre mot de passe maître.")
    d.send_keys("#level-modal-pw", MASTER)
    d.click("#level-form button[type=submit]")
    wait_text(d, "level-modal-err", "Mot de passe incorrect")
    check(value(d, "level-modal-pw") == "" and visible(d, "level-modal") and level() == "normal",
          "after a refused change")
    d.send_keys("#level-modal-pw", new_master + Keys.ENTER)
    wait_hidden(d, "level-modal", timeout=60)
    check(wait_js(d, "return document.documentElement.dataset.level === 'fort'"), "the accent did not follow")
    check((text(d, "chip-name"), text(d, "settings-level-name"), ok(d, "vault_level")) == ("Fort", "Fort", "fort"),
          "the level did not change everywhere")


def case_recovery_renewal(c):
    """The renewal reminder with a back-dated clock and its snooze, and a new
    recovery key that an idle lock took out of its dialog."""
    d = c.launch()
    set_lang(d, "fr")
    create_vault(d, recovery=True)
    wait_visible(d, "recovery-modal", timeout=40)
    key = text(d, "recovery-code")
    d.click("#recovery-done")  # never copied: the clipboard is not touched
    wait_visible(d, "screen-vault")
    check(clipboard() != key, "the key reached the clipboard without Copy")

    # A monthly renewal whose clock is 31 days old: the reminder after the next unlock.
    open_settings(d, "vault")
    d.click("#recovery-rotate option[value='1']")
    d.execute("localStorage.setItem('recoveryRotatedAt', String(Date.now() - arguments[0]))", 31 * DAY_MS)
    d.click("#settings-close-x")
    lock(d)
    unlock(d, MASTER)
    wait_visible(d, "screen-vault")
    wait_visible(d, "rotate-modal")
    d.keys(Keys.ESCAPE)
    check(visible(d, "rotate-modal"), "Escape closed the renewal reminder")
    d.click("#rotate-later")
    wait_hidden(d, "rotate-modal")
    snooze = int(d.execute("return localStorage.getItem('recoveryRotateSnooze')"))
    check(abs(snooze - (d.execute("return Date.now()") + 7 * DAY_MS)) < 60_000, "Later did not snooze for seven days")
    lock(d)
    track_calls(d)
    unlock(d, MASTER)
    wait_visible(d, "screen-vault")
    # The page decides on the reminder once it has asked whether the vault has a key.
    check(d.wait_for("return window.e2eCalls.some((c) => c.name === 'has_recovery')"), "no look at the recovery key")
    wait_answered(d)
    check(not visible(d, "rotate-modal"), "the reminder came back while snoozed")

    # A new key from the settings; an idle lock takes it out of the open
    # dialog, and Copy then copies nothing.
    open_settings(d, "vault")
    d.click("#recovery-menu-btn")
    check(wait_js(d, "return !document.getElementById('recovery-menu').hidden"), "recovery menu not opened")
    d.click("#recovery-menu .menu__item")  # the first item makes a new key
    wait_visible(d, "recovery-modal")
    renewed = text(d, "recovery-code")
    check(KEY_FORMAT.match(renewed) and renewed != key, f"renewed key {renewed!r}")
    d.chord(Keys.CONTROL, "l")
    wait_visible(d, "screen-unlock")
    check(visible(d, "recovery-modal") and text(d, "recovery-code") == "", "the idle lock left the key on show")
    track_calls(d)
    d.click("#recovery-copy")
    wait_answered(d)
    check(sent(d, "copy_text") == 0 and clipboard() != renewed and text(d, "recovery-copy") == "Copier la clé",
          "Copy copied a key no longer shown")
    d.click("#recovery-done")
    wait_hidden(d, "recovery-modal")


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
