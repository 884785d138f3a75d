"""The vault's life through the page's command call on the real program.

Run inside a session bus and an X server:
    dbus-run-session -- with_display.sh python3 vault_api_e2e.py <keldra> <case>"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, run_cases  # noqa: E402

PASSWORD = "correct horse battery staple"
ENTRY = {"name": "Forum", "username": "alice", "password": "s3cret-Pw", "url": "https://forum.example.org/login",
         "note": "", "autofill": True}


def names(entries):
    return [(e.get("name"), e.get("username")) for e in entries]


def case_vault_cycle(c):
    d = c.launch()
    check(d.invoke("vault_exists") == ["ok", False], "vault_exists on an empty folder")
    check(d.invoke("list_entries") == ["err", "e.locked"], "entries readable before any vault")
    created = d.invoke("create_vault", {"masterPassword": PASSWORD, "level": "normal", "withRecovery": False})
    check(created == ["ok", None], f"create_vault: {created}")
    check(d.invoke("vault_exists") == ["ok", True], "vault_exists after creation")
    added = d.invoke("add_entry", {"input": ENTRY})
    check(added[0] == "ok", f"add_entry: {added}")
    check(d.invoke("lock_vault") == ["ok", None], "lock_vault")
    check(d.invoke("list_entries") == ["err", "e.locked"], "entries readable while locked")
    wrong = d.invoke("unlock_vault", {"masterPassword": PASSWORD + "x"})
    check(wrong == ["err", "e.wrongPassword"], f"wrong password: {wrong}")
    check(d.invoke("list_entries") == ["err", "e.locked"], "a wrong password unlocked the vault")
    check(d.invoke("unlock_vault", {"masterPassword": PASSWORD}) == ["ok", None], "right password")
    listed = d.invoke("list_entries")
    check(listed[0] == "ok" and names(listed[1]) == [("Forum", "alice")], f"entries after unlock: {listed}")
    # Nothing on disk holds the master password or the entry's password in the clear.
    for folder, _, files in os.walk(os.path.join(c.root, "data")):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            check(PASSWORD.encode() not in data and b"s3cret-Pw" not in data, f"{name} holds a secret")
    entry_id = listed[1][0]["id"]
    check(d.invoke("reveal_password", {"id": entry_id}) == ["ok", "s3cret-Pw"], "password after unlock")


if __name__ == "__main__":
    sys.exit(run_cases(globals()))
