// The vault's screens in headless Chromium: access flows, level and recovery
// keys, the entry list, the detail pane and the edit pane, against a scripted
// back end whose received commands the tests check one by one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { haveChromium, CHROMIUM, startServer, launch, visibleScreen } from "./harness.mjs";
import { openVaultPage, startRealHost, serveWithHost } from "./vault-host.mjs";

const skip = haveChromium ? false : `Chromium not found at ${CHROMIUM}: browser tests skipped`;
if (skip) console.log(`# ${skip}`);

let server;
let origin;
let chrome;

before(async () => {
  if (skip) return;
  ({ server, origin } = await startServer());
  chrome = await launch();
});

after(async () => {
  await chrome?.close();
  server?.close();
});

const open = (options) => openVaultPage(chrome.browser, origin, options);

async function finish({ page, context, errors }) {
  const violations = await page.evaluate(() => window.__host.violations);
  assert.deepEqual(errors, [], "page errors");
  assert.deepEqual(violations, [], "content security policy violations");
  await context.close();
}

// Commands the page sends on its own (window icon, tray, update check) are left out.
const NOISE = new Set(["set_level_icon", "update_tray_labels", "check_update"]);

async function mark(page) {
  return page.evaluate(() => window.__host.calls.length);
}

async function sentSince(page, from) {
  const all = await page.evaluate(() => window.__host.calls);
  return all.slice(from).filter((c) => !NOISE.has(c.cmd));
}

const names = (list) => list.map((c) => c.cmd);
const host = (page) => page.evaluate(() => window.__host.state);
const text = (page, sel) => page.textContent(sel);
const shown = async (page, sel) => page.isVisible(sel);
const setLang = (page, code) => page.evaluate((v) => {
  const select = document.getElementById("lang-select");
  select.value = v;
  select.dispatchEvent(new Event("change"));
}, code);

const KEY = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567";
const LOCKED = { exists: true, password: "correct horse", level: "fort" };

// ---- Access flows ----

test("creating a vault checks the two fields, then shows the recovery key once before the vault", { skip }, async () => {
  const p = await open({ state: {} });
  const { page } = p;
  await page.click("#level-picker [data-level=fort]");
  const cases = [
    { pw: "1234567", pw2: "1234567", err: "Au moins 8 caractères." },
    { pw: "12345678", pw2: "12345679", err: "Les deux saisies diffèrent." },
  ];
  for (const c of cases) {
    await page.fill("#create-pw", c.pw);
    await page.fill("#create-pw2", c.pw2);
    await page.click("#create-btn");
    assert.equal(await text(page, "#create-err"), c.err);
  }
  assert.deepEqual(names(await sentSince(page, 0)).filter((c) => c === "create_vault"), []);

  await page.fill("#create-pw", "12345678");
  await page.fill("#create-pw2", "12345678");
  await page.check("#create-recovery");
  const from = await mark(page);
  // Enter twice: the second press finds the button busy.
  await page.evaluate(() => { window.__host.state.hold.create_vault = 50; });
  await page.press("#create-pw", "Enter");
  await page.press("#create-pw", "Enter");
  assert.equal(await page.textContent("#create-btn"), "Création...");
  await page.clock.runFor(50);
  await page.waitForSelector("#recovery-modal:not([hidden])");
  assert.deepEqual(await sentSince(page, from), [
    { cmd: "create_vault", args: { masterPassword: "12345678", level: "fort", withRecovery: true } },
  ]);
  assert.equal(await text(page, "#recovery-code"), KEY);
  assert.deepEqual(await visibleScreen(page), ["screen-create"]);
  assert.deepEqual([await page.inputValue("#create-pw"), await page.inputValue("#create-pw2"), await page.isChecked("#create-recovery")], ["", "", false]);
  assert.equal(await page.evaluate(() => localStorage.getItem("recoveryRotatedAt")), String(Date.parse("2025-01-15T10:00:05.050Z")));

  // Neither Escape nor the backdrop close it.
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  assert.equal(await shown(page, "#recovery-modal"), true);

  const copyFrom = await mark(page);
  await page.click("#recovery-copy");
  assert.equal(await text(page, "#recovery-copy"), "Copiée");
  assert.equal((await host(page)).clipboard, KEY);
  await page.click("#recovery-done");
  await page.waitForSelector("#screen-vault:not([hidden])");
  assert.equal(await shown(page, "#recovery-modal"), false);
  assert.equal(await text(page, "#recovery-code"), "");
  assert.deepEqual(names(await sentSince(page, copyFrom)), [
    "copy_text", "clear_clipboard", "vault_level", "list_groups", "list_group_favorites", "list_entries",
  ]);
  assert.equal((await host(page)).clipboard, "");
  assert.equal(await page.getAttribute("html", "data-level"), "fort");
  await finish(p);
});

test("creating without a recovery key enters the vault at once; a failure keeps what was typed", { skip }, async () => {
  const p = await open({ state: {} });
  const { page } = p;
  await page.fill("#create-pw", "long enough");
  await page.fill("#create-pw2", "long enough");
  await page.evaluate(() => { window.__host.state.fail.create_vault = "e.alreadyExists"; });
  await page.click("#create-btn");
  assert.equal(await text(page, "#create-err"), "Un coffre existe déjà");
  assert.equal(await page.inputValue("#create-pw2"), "long enough");

  await page.evaluate(() => { window.__host.state.fail = {}; });
  const from = await mark(page);
  await page.click("#create-btn");
  await page.waitForSelector("#screen-vault:not([hidden])");
  assert.deepEqual(await sentSince(page, from), [
    { cmd: "create_vault", args: { masterPassword: "long enough", level: "normal", withRecovery: false } },
    { cmd: "vault_level", args: {} },
    { cmd: "list_groups", args: {} },
    { cmd: "list_group_favorites", args: {} },
    { cmd: "list_entries", args: {} },
  ]);
  assert.equal(await shown(page, "#recovery-modal"), false);
  assert.equal(await text(page, "#create-err"), "");
  await finish(p);
});

test("joining a device needs the password, sends it, and a cancelled folder choice changes nothing", { skip }, async () => {
  const p = await open({ state: {} });
  const { page } = p;
  await page.click("#join-btn");
  assert.equal(await text(page, "#create-err"), "Entrez le mot de passe maître du coffre existant.");

  await page.fill("#create-pw", "abc");
  const from = await mark(page);
  await page.click("#join-btn");
  assert.deepEqual(await sentSince(page, from), [{ cmd: "sync_join", args: { masterPassword: "abc" } }]);
  assert.deepEqual([await text(page, "#create-err"), await page.inputValue("#create-pw")], ["", "abc"]);

  await page.evaluate(() => { window.__host.state.fail.sync_join = "e.joinNoSeed"; });
  await page.click("#join-btn");
  assert.match(await text(page, "#create-err"), /^Aucun appareil à rejoindre/);

  await page.evaluate(() => { window.__host.state.fail = {}; window.__host.state.joinAnswer = true; });
  await page.click("#join-btn");
  await page.waitForSelector("#screen-vault:not([hidden])");
  assert.equal(await page.inputValue("#create-pw"), "");
  await finish(p);
});

test("a wrong password is refused in the page's language; the right one syncs, loads and opens the vault", { skip }, async () => {
  const p = await open({ state: LOCKED });
  const { page } = p;
  assert.deepEqual(await visibleScreen(page), ["screen-unlock"]);
  assert.equal(await shown(page, "#forgot-link"), false);
  for (const [lang, message] of [["fr", "Mot de passe incorrect"], ["en", "Incorrect password"]]) {
    await setLang(page, lang);
    await page.fill("#unlock-pw", "wrong");
    await page.press("#unlock-pw", "Enter");
    assert.equal(await text(page, "#unlock-err"), message);
    assert.equal(await page.inputValue("#unlock-pw"), "");
  }
  const empty = await mark(page);
  await page.click("#unlock-btn");
  assert.deepEqual(await sentSince(page, empty), [{ cmd: "unlock_vault", args: { masterPassword: "" } }]);

  const from = await mark(page);
  await page.fill("#unlock-pw", "correct horse");
  await page.click("#unlock-btn");
  await page.waitForSelector("#screen-vault:not([hidden])");
  assert.deepEqual(names(await sentSince(page, from)), [
    "unlock_vault", "sync_now", "vault_level", "list_groups", "list_group_favorites", "list_entries", "has_recovery",
  ]);
  assert.equal(await text(page, "#unlock-err"), "");
  assert.equal(await text(page, "#chip-name"), "Strong");

  // The lock button pushes the changes, locks and comes back to the unlock screen.
  const lockFrom = await mark(page);
  await page.click("#lock-btn");
  await page.waitForSelector("#screen-unlock:not([hidden])");
  assert.deepEqual(names(await sentSince(page, lockFrom)), ["sync_now", "lock_vault", "vault_level", "vault_has_recovery"]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "unlock-pw");
  await finish(p);
});

test("recovering access takes a key typed in lower case without hyphens and sets a new password", { skip }, async () => {
  const p = await open({ state: { ...LOCKED, recovery: KEY } });
  const { page } = p;
  await page.click("#forgot-link");
  assert.equal(await text(page, "#recover-modal-title"), "Récupérer l'accès");
  assert.equal(await page.evaluate(() => document.activeElement.id), "recover-code");
  const submit = () => page.click("#recover-form button[type=submit]");
  const cases = [
    { code: "   ", pw: "new password", pw2: "new password", err: "Aucune clé de récupération configurée" },
    { code: "x", pw: "short", pw2: "short", err: "Au moins 8 caractères." },
    { code: "x", pw: "new password", pw2: "new passwork", err: "Les deux saisies diffèrent." },
  ];
  const from = await mark(page);
  for (const c of cases) {
    await page.fill("#recover-code", c.code);
    await page.fill("#recover-new", c.pw);
    await page.fill("#recover-new2", c.pw2);
    await submit();
    assert.equal(await text(page, "#recover-err"), c.err);
  }
  assert.deepEqual(await sentSince(page, from), []);

  await page.fill("#recover-code", "qrstuvwxyz234567abcdefghijklmnop");
  await page.fill("#recover-new2", "new password");
  await submit();
  assert.equal(await text(page, "#recover-err"), "Mot de passe incorrect");
  assert.equal(await page.inputValue("#recover-code"), "qrstuvwxyz234567abcdefghijklmnop");

  const typed = " abcdefghijklmnopqrstuvwxyz234567 ";
  await page.fill("#recover-code", typed);
  const ok = await mark(page);
  await submit();
  await page.waitForSelector("#screen-vault:not([hidden])");
  assert.deepEqual((await sentSince(page, ok)).slice(0, 2), [
    { cmd: "unlock_vault_recovery", args: { recovery: typed } },
    { cmd: "reset_master_password", args: { new: "new password" } },
  ]);
  assert.ok(!names(await sentSince(page, ok)).includes("sync_now"));
  assert.equal(await shown(page, "#recover-modal"), false);
  assert.equal((await host(page)).password, "new password");
  await finish(p);
});

// ---- Level, master password and recovery keys ----

const UNLOCKED = { ...LOCKED, unlocked: true };

// Opens the settings dialog, which shows its vault section from the
// password space, and waits until its last row is filled.
async function showVaultSettings(page) {
  await page.click("#open-settings-btn");
  await page.waitForFunction(() => document.getElementById("sync-state").textContent !== "");
}

const gauge = (page, id) => page.$$eval(`#${id} .gauge__seg`, (segs) => segs.map((s) => s.classList.contains("is-on")));

test("the level dialog changes the level only once the master password confirms it", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  const { page } = p;
  await showVaultSettings(page);
  assert.deepEqual(await gauge(page, "settings-gauge"), [true, true, false]);
  await page.click("#change-level-btn");
  assert.equal(await page.getAttribute("#level-modal-picker .is-active", "data-level"), "fort");
  await page.click("#level-modal-picker [data-level=parano]");
  assert.equal(await text(page, "#level-modal-desc"), "Dérivation extrême, déverrouillage sensiblement plus lent.");
  assert.equal(await page.getAttribute("html", "data-level"), "fort", "the accent waits for the change");

  const submit = () => page.click("#level-form button[type=submit]");
  const from = await mark(page);
  await submit();
  assert.equal(await text(page, "#level-modal-err"), "Saisissez votre mot de passe maître.");
  assert.deepEqual(await sentSince(page, from), []);
  await page.fill("#level-modal-pw", "wrong");
  await submit();
  assert.equal(await text(page, "#level-modal-err"), "Mot de passe incorrect");
  assert.equal(await page.inputValue("#level-modal-pw"), "");
  assert.equal(await shown(page, "#level-modal"), true);

  await page.fill("#level-modal-pw", "correct horse");
  const ok = await mark(page);
  await submit();
  assert.equal(await shown(page, "#level-modal"), false);
  const all = await page.evaluate(() => window.__host.calls);
  assert.deepEqual(all.slice(ok).filter((c) => c.cmd !== "update_tray_labels"), [
    { cmd: "change_level", args: { masterPassword: "correct horse", level: "parano" } },
    { cmd: "vault_level", args: {} },
    { cmd: "set_level_icon", args: { level: "parano", theme: "dark" } },
  ]);
  assert.equal(await page.getAttribute("html", "data-level"), "parano");
  assert.equal(await text(page, "#chip-name"), "Parano");
  assert.equal(await text(page, "#settings-level-name"), "Parano");
  assert.deepEqual(await gauge(page, "gauge-bar"), [true, true, true]);
  assert.deepEqual(await gauge(page, "settings-gauge"), [true, true, true]);
  await finish(p);
});

test("the change-password dialog checks the new password and serves both stores", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  const { page } = p;
  await showVaultSettings(page);
  await page.click("#change-password-btn");
  assert.equal(await text(page, "#password-modal-title"), "Changer le mot de passe maître");
  const submit = () => page.click("#password-form button[type=submit]");
  const fill = async (cur, pw, pw2) => {
    await page.fill("#cur-pw", cur);
    await page.fill("#new-pw", pw);
    await page.fill("#new-pw2", pw2);
  };
  const from = await mark(page);
  await fill("correct horse", "1234567", "1234567");
  await submit();
  assert.equal(await text(page, "#password-err"), "Au moins 8 caractères.");
  await fill("correct horse", "12345678", "1234567x");
  await submit();
  assert.equal(await text(page, "#password-err"), "Les deux saisies diffèrent.");
  assert.deepEqual(await sentSince(page, from), []);

  await fill("wrong", "battery staple", "battery staple");
  await submit();
  assert.equal(await text(page, "#password-err"), "Mot de passe incorrect");
  assert.deepEqual([await page.inputValue("#cur-pw"), await page.inputValue("#new-pw")], ["", "battery staple"]);
  await page.fill("#cur-pw", "correct horse");
  await submit();
  assert.equal(await shown(page, "#password-modal"), false);
  assert.equal((await host(page)).password, "battery staple");

  await page.evaluate(() => { document.getElementById("totp-settings-body").hidden = false; });
  await page.evaluate(() => document.getElementById("change-totp-password-btn").click());
  assert.equal(await text(page, "#password-modal-title"), "Changer le mot de passe maître 2FA");
  await fill("totp old", "totp new pw", "totp new pw");
  const totp = await mark(page);
  await submit();
  assert.deepEqual(await sentSince(page, totp), [{ cmd: "change_totp_master_password", args: { current: "totp old", new: "totp new pw" } }]);
  await finish(p);
});

test("the recovery menu sets up, renews and removes the key; the renewal period is kept", { skip }, async () => {
  const p = await open({ state: UNLOCKED, prefs: { recoveryRotateMonths: "3" } });
  const { page } = p;
  await showVaultSettings(page);
  assert.equal(await text(page, "#recovery-state"), "Non configurée");
  assert.equal(await shown(page, "#recovery-rotate-row"), false);
  const items = () => page.$$eval("#recovery-menu .menu__item", (els) => els.map((e) => [e.textContent, e.classList.contains("danger")]));

  await page.click("#recovery-menu-btn");
  assert.deepEqual(await items(), [["Configurer", false]]);
  await page.click("#recovery-menu-btn");
  assert.equal(await shown(page, "#recovery-menu"), false, "a second click closes the menu");
  await page.click("#recovery-menu-btn");
  const from = await mark(page);
  await page.click("#recovery-menu .menu__item");
  assert.equal(await text(page, "#recovery-code"), KEY);
  assert.equal(await text(page, "#recovery-state"), "Non configurée", "the row changes after the key is saved");
  await page.click("#recovery-done");
  assert.deepEqual(names(await sentSince(page, from)), ["setup_recovery", "has_recovery"]);
  assert.equal(await text(page, "#recovery-state"), "Activée");
  assert.equal(await page.inputValue("#recovery-rotate"), "3");
  const stamp = await page.evaluate(() => localStorage.getItem("recoveryRotatedAt"));
  assert.equal(stamp, String(Date.parse("2025-01-15T10:00:05Z")));

  await page.click("#recovery-menu-btn");
  assert.deepEqual(await items(), [["Générer une nouvelle clé", false], ["Désactiver", true]]);
  await page.click("#recovery-menu .danger");
  assert.equal(await shown(page, "#recovery-modal"), false, "removal asks nothing and shows nothing");
  assert.equal(await text(page, "#recovery-state"), "Non configurée");
  assert.equal(await shown(page, "#recovery-rotate-row"), false);
  assert.deepEqual(await page.evaluate(() => [
    localStorage.getItem("recoveryRotatedAt"), localStorage.getItem("recoveryRotateSnooze"), localStorage.getItem("recoveryRotateMonths"),
  ]), [null, null, "3"]);
  assert.equal((await host(page)).recovery, null);

  // A failed setup shows its error in the settings.
  await page.evaluate(() => { window.__host.state.fail.setup_recovery = "e.internal"; });
  await page.click("#recovery-menu-btn");
  await page.click("#recovery-menu .menu__item");
  assert.equal(await text(page, "#settings-err"), "Erreur interne");
  assert.equal(await shown(page, "#recovery-modal"), false);
  await finish(p);
});

test("the recovery key leaves page memory with the dialog or the lock; Copy then copies nothing", { skip }, async () => {
  const p = await open({ state: { ...UNLOCKED, recovery: "OLDK-EYOL-DKEY-OLDK-EYOL-DKEY-OLDK-EYOL" } });
  const { page } = p;
  await showVaultSettings(page);
  await page.click("#recovery-menu-btn");
  await page.click("#recovery-menu .menu__item");
  assert.equal(await text(page, "#recovery-code"), KEY);

  // A failed copy reports on the button; the next one succeeds; closing asks for the clipboard to be emptied.
  await page.evaluate(() => { window.__host.state.fail.copy_text = "e.copyFailed"; });
  await page.click("#recovery-copy");
  assert.equal(await text(page, "#recovery-copy"), "Copie impossible");
  await page.evaluate(() => { window.__host.state.fail = {}; });
  await page.click("#recovery-copy");
  assert.equal(await text(page, "#recovery-copy"), "Copiée");
  let from = await mark(page);
  await page.click("#recovery-done");
  assert.deepEqual(names(await sentSince(page, from)), ["clear_clipboard", "has_recovery"]);

  // Without a copy, closing leaves the clipboard alone.
  await page.click("#recovery-menu-btn");
  await page.click("#recovery-menu .menu__item");
  assert.equal(await text(page, "#recovery-copy"), "Copier la clé");
  from = await mark(page);
  await page.click("#recovery-done");
  assert.deepEqual(names(await sentSince(page, from)), ["has_recovery"]);

  // Locking while the dialog is open empties it; Copy then sends nothing, and the dialog still closes.
  await page.click("#recovery-menu-btn");
  await page.click("#recovery-menu .menu__item");
  await page.keyboard.press("Control+l");
  await page.waitForSelector("#screen-unlock:not([hidden])");
  assert.equal(await shown(page, "#recovery-modal"), true);
  assert.equal(await text(page, "#recovery-code"), "");
  from = await mark(page);
  await page.click("#recovery-copy");
  await page.click("#recovery-done");
  assert.deepEqual(names(await sentSince(page, from)), ["has_recovery"]);
  assert.equal(await shown(page, "#recovery-modal"), false);
  assert.equal((await host(page)).clipboard, "");
  await finish(p);
});

const DAY = 24 * 60 * 60 * 1000;

test("the renewal reminder opens after an unlock once the period is over, and Later snoozes it", { skip }, async () => {
  const p = await open({ state: { ...LOCKED, recovery: "OLDK-EYOL-DKEY-OLDK-EYOL-DKEY-OLDK-EYOL" } });
  const { page } = p;
  const now = Date.parse("2025-01-15T10:00:05Z");
  const cases = [
    { prefs: { recoveryRotateMonths: "1", recoveryRotatedAt: String(now - 30 * DAY) }, due: true },
    { prefs: { recoveryRotateMonths: "1", recoveryRotatedAt: String(now - 30 * DAY + 1) }, due: false },
    { prefs: { recoveryRotateMonths: "0", recoveryRotatedAt: "1" }, due: false },
    { prefs: { recoveryRotateMonths: "1", recoveryRotatedAt: "1", recoveryRotateSnooze: String(now + 1) }, due: false },
    { prefs: { recoveryRotateMonths: "1", recoveryRotatedAt: "1", recoveryRotateSnooze: "soon" }, due: true },
    { prefs: { recoveryRotateMonths: "12" }, due: false, stamped: String(now) },
  ];
  for (const c of cases) {
    await page.evaluate((prefs) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
    }, c.prefs);
    await page.fill("#unlock-pw", "correct horse");
    await page.click("#unlock-btn");
    await page.waitForSelector("#screen-vault:not([hidden])");
    assert.equal(await shown(page, "#rotate-modal"), c.due, JSON.stringify(c.prefs));
    if (c.stamped) assert.equal(await page.evaluate(() => localStorage.getItem("recoveryRotatedAt")), c.stamped);
    await page.evaluate(() => { document.getElementById("rotate-modal").hidden = true; });
    await page.click("#lock-btn");
    await page.waitForSelector("#screen-unlock:not([hidden])");
  }

  // Later snoozes for seven days; a backdrop click counts as Later.
  const due = { recoveryRotateMonths: "1", recoveryRotatedAt: String(now - 40 * DAY) };
  await page.evaluate((prefs) => { for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v); }, due);
  await page.fill("#unlock-pw", "correct horse");
  await page.click("#unlock-btn");
  await page.waitForSelector("#rotate-modal:not([hidden])");
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "#rotate-modal"), true, "Escape leaves the reminder open");
  await page.mouse.click(5, 5);
  assert.equal(await shown(page, "#rotate-modal"), false);
  assert.equal(await page.evaluate(() => localStorage.getItem("recoveryRotateSnooze")), String(now + 7 * DAY));

  // Renew now makes a new key, shows it and restarts the clock.
  await page.evaluate(() => localStorage.removeItem("recoveryRotateSnooze"));
  await page.click("#lock-btn");
  await page.fill("#unlock-pw", "correct horse");
  await page.click("#unlock-btn");
  await page.waitForSelector("#rotate-modal:not([hidden])");
  const from = await mark(page);
  await page.click("#rotate-now");
  assert.deepEqual(names(await sentSince(page, from)), ["setup_recovery"]);
  assert.equal(await shown(page, "#rotate-modal"), false);
  assert.equal(await text(page, "#recovery-code"), KEY);
  assert.equal(await page.evaluate(() => localStorage.getItem("recoveryRotatedAt")), String(now));
  await page.click("#recovery-done");

  // Renewing on a store locked meanwhile closes the reminder silently and keeps the clock.
  await page.evaluate((at) => localStorage.setItem("recoveryRotatedAt", at), due.recoveryRotatedAt);
  await page.click("#lock-btn");
  await page.fill("#unlock-pw", "correct horse");
  await page.click("#unlock-btn");
  await page.waitForSelector("#rotate-modal:not([hidden])");
  await page.evaluate(() => { window.__host.state.fail.setup_recovery = "e.locked"; });
  await page.click("#rotate-now");
  assert.equal(await shown(page, "#rotate-modal"), false);
  assert.equal(await shown(page, "#recovery-modal"), false);
  assert.equal(await page.evaluate(() => localStorage.getItem("recoveryRotatedAt")), due.recoveryRotatedAt);
  await finish(p);
});

// ---- Entry list ----

const VAULT = {
  ...UNLOCKED,
  groups: ["Work", "Home", "Empty"],
  favGroups: ["Home"],
  entries: [
    { id: "a", name: "Alpha mail", username: "alice@example.org", password: "pw-alpha" },
    { id: "b", name: "Bank", username: "bob", password: "pw-bank", group: "Work", favorite: true },
    { id: "c", name: "Cloud", username: "Carol", password: "pw-cloud", group: "Work" },
    { id: "d", name: "Dentist", kind: "note", note: "Tuesday", group: "Home" },
    // Its group is not in the list: drawn as ungrouped.
    { id: "e", name: "Orphan", username: "oscar", password: "pw-orphan", group: "Gone" },
  ],
};

// The list as short strings: "[Name n]" for a group header ("+" when pinned, "-"
// when collapsed), "(fav n)" for the favourites header, the name for a row.
const layout = (page) => page.$$eval("#entry-list > li:not(.entries__spacer)", (rows) => rows.map((r) => {
  const count = r.querySelector(".group__count")?.textContent;
  if (r.classList.contains("group--fav")) return `(fav ${count})`;
  if (r.classList.contains("group")) {
    const pinned = r.querySelector(".group__star") ? "+" : "";
    const collapsed = r.classList.contains("is-collapsed") ? "-" : "";
    return `[${pinned}${collapsed}${r.dataset.group} ${count}]`;
  }
  return r.querySelector(".entry__name").textContent + (r.classList.contains("entry--grouped") ? "" : " .");
}));

const search = (page, value) => page.fill("#search", value);

// Menu buttons show on hover.
async function openMenu(row) {
  await row.hover();
  await row.locator(".entry__menu-btn, .group__menu-btn").click();
}

test("the list draws favourites, ungrouped rows and groups, pinned first, and searches names and usernames", { skip }, async () => {
  const p = await open({ state: VAULT });
  const { page } = p;
  assert.deepEqual(await layout(page), [
    "(fav 1)", "Bank", "Alpha mail .", "Orphan .", "[+Home 1]", "Dentist", "[Work 1]", "Cloud", "[Empty 0]",
  ]);
  assert.equal(await page.$eval("#entry-list .entry", (r) => r.draggable), true);

  const cases = [
    { q: "AL", rows: ["Alpha mail ."] },
    { q: "o", rows: ["Alpha mail .", "Orphan .", "[Work 2]", "Bank", "Cloud"] },
    { q: "CAROL", rows: ["[Work 1]", "Cloud"] },
    // Spaces only: no search layout, but the rows must hold the spaces.
    { q: " ", rows: ["Alpha mail .", "[+Home 0]", "[Work 0]", "[Empty 0]"] },
    { q: "zzz", rows: [] },
  ];
  for (const c of cases) {
    const from = await mark(page);
    await search(page, c.q);
    assert.deepEqual(await layout(page), c.rows, JSON.stringify(c.q));
    assert.equal(await shown(page, "#vault-empty"), c.rows.length === 0);
    assert.deepEqual(await sentSince(page, from), [], "searching sends nothing");
  }
  await search(page, "o");
  assert.equal(await page.$eval("#entry-list .entry", (r) => r.draggable), false);
  assert.equal(await page.$eval("#entry-list .group", (r) => r.draggable), false);
  await search(page, "");
  assert.equal((await layout(page)).length, 9);

  // Rows kept from one drawing to the next end up exactly where a drawing from scratch puts them.
  const queries = ["", "a", "al", "o", "", "b", "ba", " ", "c", "zz", "", "O", "oscar", "l", "", "e", "ca", ""];
  const orders = await page.evaluate((qs) => {
    const list = document.getElementById("entry-list");
    const field = document.getElementById("search");
    const order = () => [...list.children].map((r) => r.dataset.id ?? r.dataset.group ?? "fav").join();
    const run = (fresh) => qs.map((q) => {
      field.value = q;
      if (fresh) list.replaceChildren();
      field.dispatchEvent(new Event("input"));
      return order();
    });
    return { kept: run(false), fresh: run(true) };
  }, queries);
  assert.deepEqual(orders.kept, orders.fresh);
  await finish(p);
});

test("an empty vault shows its empty text", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  assert.deepEqual(await layout(p.page), []);
  assert.equal(await shown(p.page, "#vault-empty"), true);
  assert.equal(await text(p.page, "#detail"), "");
  await finish(p);
});

test("a long list exists only around its visible part, with the right rows at every height", { skip }, async () => {
  const pad = (i) => String(i).padStart(4, "0");
  const entries = [
    ...Array.from({ length: 2000 }, (_, i) => ({ id: `e${pad(i)}`, name: `Entry ${pad(i)}` })),
    ...Array.from({ length: 10 }, (_, i) => ({ id: `g${i}`, name: `In G ${i}`, group: "G" })),
  ];
  const p = await open({ state: { ...UNLOCKED, groups: ["G"], entries } });
  const { page } = p;
  // Scrolls the list to y and names the row at its top edge and the number of rows that exist.
  const at = (y) => page.evaluate((top) => {
    const list = document.getElementById("entry-list");
    list.scrollTop = top;
    list.dispatchEvent(new Event("scroll"));
    const box = list.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + 60, box.top + 1)?.closest("li");
    const bottom = document.elementFromPoint(box.left + 60, box.bottom - 12)?.closest("li");
    const rows = list.querySelectorAll("li.entry, li.group").length;
    const name = (li) => li?.querySelector(".entry__name, .group__name")?.textContent ?? li?.className;
    return { top: name(hit), bottom: name(bottom), rows, height: list.scrollHeight };
  }, y);
  const start = await at(0);
  assert.equal(start.top, "Entry 0000");
  assert.ok(start.rows < 60, `${start.rows} rows drawn`);
  assert.equal(start.height, 2000 * 37 + 36 + 10 * 37 + 10, "every row counted, and the list's bottom padding");
  assert.equal((await at(37 * 1234 + 5)).top, "Entry 1234");
  const end = await at(1e9);
  assert.equal(end.bottom, "In G 9");
  assert.equal((await at(37 * 2000 + 1)).top, "G");

  // Searching draws from the new list; rows stay selectable after scrolling.
  await search(page, "entry 19");
  assert.equal((await at(0)).height, 100 * 37 + 10);
  assert.equal((await at(37 * 80 + 3)).top, "Entry 1980");
  await page.click(row("e1985"));
  assert.equal(await text(page, "#detail .detail__name"), "Entry 1985");
  await finish(p);
});

test("groups collapse across a reload, are created, renamed, pinned and deleted", { skip }, async () => {
  const p = await open({ state: VAULT });
  const { page } = p;
  const header = (name) => page.locator("#entry-list li.group").filter({ has: page.locator(".group__name", { hasText: name }) });
  const from = await mark(page);
  await header("Work").locator(".group__toggle").click();
  assert.deepEqual(await layout(page), ["(fav 1)", "Bank", "Alpha mail .", "Orphan .", "[+Home 1]", "Dentist", "[-Work 1]", "[Empty 0]"]);
  assert.equal(await page.evaluate(() => localStorage.getItem("collapsedGroups")), '["Work"]');
  assert.deepEqual(await sentSince(page, from), []);

  await page.reload();
  await page.waitForSelector("#screen-vault:not([hidden])");
  assert.ok((await layout(page)).includes("[-Work 1]"));
  await search(page, "cloud");
  assert.deepEqual(await layout(page), ["[Work 1]", "Cloud"], "a search expands the group");
  await search(page, "");
  assert.ok((await layout(page)).includes("[-Work 1]"));

  // New group: the name is required and trimmed; a duplicate keeps the dialog open.
  await page.click("#add-group-btn");
  assert.equal(await text(page, "#group-modal-title"), "Nouveau groupe");
  const save = () => page.click("#group-form button[type=submit]");
  await page.fill("#group-name", "   ");
  await save();
  assert.equal(await text(page, "#group-err"), "Le nom du groupe est requis.");
  await page.fill("#group-name", " Home ");
  await save();
  assert.equal(await text(page, "#group-err"), "Ce groupe existe déjà");
  await page.fill("#group-name", " Team ");
  const created = await mark(page);
  await save();
  assert.deepEqual((await sentSince(page, created))[0], { cmd: "create_group", args: { name: "Team" } });
  assert.equal(await shown(page, "#group-modal"), false);
  assert.ok((await layout(page)).includes("[Team 0]"));

  // Renaming a collapsed group keeps it collapsed under its new name.
  await openMenu(header("Work"));
  const items = () => page.$$eval("#entry-list .menu:not([hidden]) .menu__item", (els) => els.map((e) => e.textContent));
  assert.deepEqual(await items(), ["Épingler en favori", "Renommer", "Supprimer"]);
  await page.click("#entry-list .menu:not([hidden]) >> text=Renommer");
  assert.equal(await text(page, "#group-modal-title"), "Renommer le groupe");
  assert.equal(await page.inputValue("#group-name"), "Work");
  await page.fill("#group-name", "Job");
  const renamed = await mark(page);
  await save();
  assert.deepEqual((await sentSince(page, renamed))[0], { cmd: "rename_group", args: { from: "Work", to: "Job" } });
  assert.equal(await page.evaluate(() => localStorage.getItem("collapsedGroups")), '["Job"]');
  assert.ok((await layout(page)).includes("[-Job 1]"));

  // Pinning moves the group up; unpinning reads "Retirer des favoris".
  await openMenu(header("Team"));
  const pinned = await mark(page);
  await page.click("#entry-list .menu:not([hidden]) >> text=Épingler en favori");
  assert.deepEqual(await sentSince(page, pinned), [{ cmd: "toggle_group_favorite", args: { name: "Team" } }]);
  assert.deepEqual((await layout(page)).filter((r) => r.startsWith("[")), ["[+Home 1]", "[+Team 0]", "[-Job 1]", "[Empty 0]"]);
  await openMenu(header("Team"));
  assert.equal((await items())[0], "Retirer des favoris");
  await openMenu(header("Team"));
  assert.deepEqual(await items(), [], "a second click closes the menu");

  // Deleting asks in place; the collapsed mark goes even when the deletion fails.
  await page.evaluate(() => { window.__host.state.fail.delete_group = "e.locked"; });
  await openMenu(header("Job"));
  await page.click("#entry-list .menu:not([hidden]) >> text=Supprimer");
  assert.deepEqual(await items(), ["Supprimer", "Annuler"]);
  await page.click("#entry-list .menu:not([hidden]) .danger");
  assert.equal(await text(page, "#vault-err"), "Coffre verrouillé");
  assert.equal(await page.evaluate(() => localStorage.getItem("collapsedGroups")), "[]");
  assert.ok((await layout(page)).includes("[Job 1]"));
  await page.evaluate(() => { window.__host.state.fail = {}; });
  await openMenu(header("Job"));
  await page.click("#entry-list .menu:not([hidden]) >> text=Supprimer");
  await page.click("#entry-list .menu:not([hidden]) .danger");
  assert.deepEqual(await layout(page), ["(fav 1)", "Bank", "Alpha mail .", "Cloud .", "Orphan .", "[+Home 1]", "Dentist", "[+Team 0]", "[Empty 0]"]);
  await finish(p);
});

test("a menu opens under its button, above it near the bottom, never within 8 px of the top or left", { skip }, async () => {
  const p = await open({ state: VAULT });
  const { page } = p;
  const placed = await page.evaluate(async () => {
    const { positionMenu } = await import("/src/core.js");
    const menu = document.createElement("div");
    menu.className = "menu";
    const items = document.createElement("div");
    items.style.height = "80px";
    items.style.width = "120px";
    menu.append(items);
    const button = document.createElement("button");
    button.style.position = "fixed";
    button.style.width = "20px";
    button.style.height = "20px";
    document.body.append(button, menu);
    const at = (left, top) => {
      button.style.left = `${left}px`;
      button.style.top = `${top}px`;
      positionMenu(menu, button);
      return [menu.style.top, menu.style.left];
    };
    const result = { h: 0, w: 0, places: [at(400, 100), at(400, 600), at(50, 100), at(400, 10)] };
    result.h = menu.offsetHeight;
    result.w = menu.offsetWidth;
    button.remove();
    menu.remove();
    return result;
  });
  const { h, w } = placed;
  // The window is 640 px high: a button at 600 leaves no room below; one at 10 has none above.
  assert.deepEqual(placed.places, [
    ["124px", `${420 - w}px`],
    [`${600 - h - 4}px`, `${420 - w}px`],
    ["124px", "8px"],
    ["34px", `${420 - w}px`],
  ]);

  // Scrolling the list closes an open menu.
  await openMenu(page.locator("#entry-list .entry").first());
  assert.equal(await page.$$eval("#entry-list .menu:not([hidden])", (m) => m.length), 1);
  await page.$eval("#entry-list", (list) => list.dispatchEvent(new Event("scroll")));
  assert.equal(await page.$$eval("#entry-list .menu:not([hidden])", (m) => m.length), 0);
  await finish(p);
});


const row = (id) => `#entry-list li.entry[data-id="${id}"]`;
const groupRow = (name) => `#entry-list li.group[data-group="${name}"]`;
const FAV_HEADER = "#entry-list li.group--fav";

test("dragging rows sends the whole new entry or group order; drops that mean nothing send nothing", { skip }, async () => {
  const p = await open({ state: VAULT });
  const { page } = p;
  const stored = await page.evaluate(() => structuredClone(window.__host.state));
  // Drags `from` onto `to`, or onto the list's empty space below the rows when
  // `to` is null, and returns the reorder commands sent; then puts the vault back.
  const drag = async (from, to) => {
    const start = await mark(page);
    const position = to ? undefined : await page.$eval("#entry-list", (l) => ({ x: 40, y: l.clientHeight - 20 }));
    // A drop on the row it started from still moves the pointer, so that it is a drag and not a click.
    const self = from === to ? { sourcePosition: { x: 12, y: 10 }, targetPosition: { x: 120, y: 14 } } : {};
    await page.dragAndDrop(from, to ?? "#entry-list", { targetPosition: position, ...self });
    const sent = (await sentSince(page, start)).filter((c) => c.cmd.startsWith("reorder_"));
    await page.evaluate((initial) => {
      Object.assign(window.__host.state, structuredClone(initial));
    }, { entries: stored.entries, groups: stored.groups, favGroups: stored.favGroups });
    await page.click("#tab-passwords");  // routes the space again, which draws the vault anew
    return sent.map((c) => [c.cmd, c.cmd === "reorder_entries" ? c.args.order.map((i) => `${i.id}:${i.group}`) : c.args.order]);
  };
  const entryCases = [
    // Onto a row: the row's group, just before it (the favourites section included).
    { from: row("c"), to: row("a"), order: ["c:", "a:", "b:Work", "d:Home", "e:Gone"] },
    { from: row("a"), to: row("b"), order: ["a:Work", "b:Work", "c:Work", "d:Home", "e:Gone"] },
    // Onto a row drawn as ungrouped because its group is unknown: ungrouped.
    { from: row("c"), to: row("e"), order: ["a:", "b:Work", "d:Home", "c:", "e:Gone"] },
    // Onto a header: into that group, after its last entry, or last of all for an empty group.
    { from: row("a"), to: groupRow("Home"), order: ["b:Work", "c:Work", "d:Home", "a:Home", "e:Gone"] },
    { from: row("a"), to: groupRow("Empty"), order: ["b:Work", "c:Work", "d:Home", "e:Gone", "a:Empty"] },
    // Onto empty space: ungrouped, after the last row drawn as ungrouped.
    { from: row("c"), to: null, order: ["a:", "b:Work", "d:Home", "e:Gone", "c:"] },
  ];
  for (const c of entryCases) {
    assert.deepEqual(await drag(c.from, c.to), [["reorder_entries", c.order]], `${c.from} → ${c.to}`);
  }
  const groupCases = [
    { from: groupRow("Empty"), to: groupRow("Work"), order: ["Empty", "Work", "Home"] },
    { from: groupRow("Home"), to: row("c"), order: ["Home", "Work", "Empty"] },
    // Onto its own rows, an ungrouped row or empty space: to the end of the stored order.
    { from: groupRow("Work"), to: row("c"), order: ["Home", "Empty", "Work"] },
    { from: groupRow("Work"), to: row("a"), order: ["Home", "Empty", "Work"] },
    { from: groupRow("Work"), to: null, order: ["Home", "Empty", "Work"] },
  ];
  for (const c of groupCases) {
    assert.deepEqual(await drag(c.from, c.to), [["reorder_groups", c.order]], `${c.from} → ${c.to}`);
  }
  for (const [from, to] of [[row("a"), row("a")], [groupRow("Work"), groupRow("Work")], [row("c"), FAV_HEADER], [groupRow("Work"), FAV_HEADER]]) {
    assert.deepEqual(await drag(from, to), [], `${from} → ${to}`);
  }
  // Those were drags, not clicks: nothing got selected or collapsed.
  assert.equal(await page.$$eval("#entry-list .is-selected, #entry-list .is-collapsed", (els) => els.length), 0);

  // A refused reorder reloads the list and shows why.
  await page.evaluate(() => { window.__host.state.fail.reorder_entries = "e.locked"; });
  await page.dragAndDrop(row("c"), row("a"));
  assert.equal(await text(page, "#vault-err"), "Coffre verrouillé");
  assert.equal(await page.$$eval(".drop-before, .drop-into, .is-dragging", (els) => els.length), 0);
  await finish(p);
});

// ---- Detail pane ----

const NOW_S = Math.floor(Date.parse("2025-01-15T10:00:05Z") / 1000);
const DAY_S = 86400;

// The pane as [label, value] pairs, the values as shown.
const detailRows = (page) => page.$$eval("#detail .detail__field", (rows) => rows.map((r) => [
  r.querySelector(".detail__label").textContent,
  (r.querySelector(".detail__pw-val, .detail__ident, .strength__label")?.textContent ?? ""),
]));

const DOTS = "\u2022".repeat(12);

const DETAIL_VAULT = {
  ...VAULT,
  entries: [
    {
      ...VAULT.entries[0], url: "https://mail.example.org", modified: NOW_S - 3 * DAY_S,
      fields: [{ label: "PIN", value: "1234", secret: true }, { label: "", value: "plain", secret: false }, { label: "", value: "", secret: false }],
    },
    ...VAULT.entries.slice(1),
  ],
};

test("a selected entry's password is fetched once, revealed without a command, and copies are cleared after 20 s", { skip }, async () => {
  const p = await open({ state: DETAIL_VAULT });
  const { page } = p;
  const from = await mark(page);
  await page.click(row("a"));
  assert.deepEqual(await sentSince(page, from), [{ cmd: "reveal_password", args: { id: "a" } }]);
  assert.equal(await text(page, "#detail .detail__name"), "Alpha mail");
  assert.equal(await text(page, "#detail .detail__url"), "https://mail.example.org");
  assert.deepEqual(await detailRows(page), [
    ["Identifiant", "alice@example.org"], ["Mot de passe", DOTS], ["Robustesse", "Moyen"], ["PIN", DOTS], ["-", "plain"],
  ]);
  assert.equal(await text(page, "#detail .detail__meta"), "Dernier changement : il y a 3 j");

  const quiet = await mark(page);
  await page.click("#detail [data-action=reveal]");
  await page.click("#detail [data-action=reveal-field]");
  assert.deepEqual((await detailRows(page)).filter(([l]) => l === "Mot de passe" || l === "PIN"), [["Mot de passe", "pw-alpha"], ["PIN", "1234"]]);
  assert.deepEqual(await sentSince(page, quiet), []);

  // Username and plain fields are copied as text and never cleared.
  const copies = await mark(page);
  await page.click("#detail [data-action=copy-username]");
  await page.click("#detail [data-action=copy-field][data-i='1']");
  await page.clock.runFor(25_000);
  assert.deepEqual(await sentSince(page, copies), [
    { cmd: "copy_text", args: { text: "alice@example.org" } },
    { cmd: "copy_text", args: { text: "plain" } },
  ]);

  // Two password copies 5 s apart: two clearings, 20 s after each.
  const clears = async () => (await sentSince(page, copies)).filter((c) => c.cmd === "clear_clipboard").length;
  await page.click("#detail [data-action=copy]");
  assert.deepEqual((await sentSince(page, copies)).at(-1), { cmd: "copy_password", args: { id: "a" } });
  assert.equal(await page.$$eval("#detail [data-action=copy] svg path", (paths) => paths.length), 1, "the check mark");
  await page.clock.runFor(1_500);
  assert.equal(await page.$$eval("#detail [data-action=copy] svg rect", (r) => r.length), 1, "the copy icon again");
  await page.clock.runFor(3_500);
  await page.click("#detail [data-action=copy]");
  await page.clock.runFor(14_999);
  assert.equal(await clears(), 0);
  await page.clock.runFor(1);
  assert.equal(await clears(), 1);
  await page.clock.runFor(5_000);
  assert.equal(await clears(), 2);
  // A secret field is cleared too.
  await page.click("#detail [data-action=copy-field][data-i='0']");
  assert.equal((await host(page)).clipboard, "1234");
  await page.clock.runFor(20_000);
  assert.equal(await clears(), 3);
  assert.equal((await host(page)).clipboard, "");

  // A failed copy says why.
  await page.evaluate(() => { window.__host.state.fail.copy_password = "e.copyFailed"; });
  await page.click("#detail [data-action=copy]");
  assert.equal(await text(page, "#vault-err"), "Copie impossible");
  await finish(p);
});

test("the detail pane: notes, the leak check with regeneration, favourites, old passwords and late answers", { skip }, async () => {
  const p = await open({
    state: { ...DETAIL_VAULT, pwned: { "pw-alpha": 3, "pw-cloud": 1 }, hold: { reveal_password: 100 } },
    prefs: { pwRotateMonths: "3" },
  });
  const { page } = p;
  await page.evaluate((t) => {
    const s = window.__host.state;
    s.entries.find((e) => e.id === "c").password_modified = t - 91 * 86400;
    s.entries.find((e) => e.id === "a").password_modified = t - 89 * 86400;
  }, NOW_S);
  await page.click("#tab-passwords");

  // An answer for an entry that is no longer selected is dropped.
  await page.click(row("a"));
  await page.click(row("c"));
  await page.clock.runFor(100);
  await page.click("#detail [data-action=reveal]");
  assert.equal(await text(page, "#detail .detail__name"), "Cloud");
  assert.deepEqual((await detailRows(page))[1], ["Mot de passe", "pw-cloud"]);
  assert.equal(await text(page, "#detail .detail__oldwarn"), "Mot de passe à renouveler");

  await page.click(row("d"));
  await page.clock.runFor(100);
  assert.deepEqual(await detailRows(page), [["Note", "Tuesday"]]);
  assert.equal(await page.$$eval("#detail .detail__leak, #detail .detail__oldwarn", (els) => els.length), 0);

  // The password arriving draws the pane again without closing its menu.
  await page.click(row("a"));
  await page.click("#detail [data-action=detail-menu]");
  await page.clock.runFor(100);
  assert.deepEqual((await detailRows(page))[1], ["Mot de passe", DOTS]);
  assert.equal(await page.isVisible("#detail .detail__actions .menu"), true);

  await page.evaluate(() => { window.__host.state.hold = {}; });
  await page.click(row("a"));
  assert.equal(await page.$$eval("#detail .detail__oldwarn", (els) => els.length), 0);
  await page.click("#detail [data-action=check-pwned]");
  assert.equal(await text(page, "#leak-result"), "Vu dans 3 fuites, mot de passe à changer");
  assert.equal(await page.getAttribute("#leak-result", "class"), "detail__leak-result is-bad");
  await page.click("#detail [data-action=check-pwned]");
  assert.equal(await page.$$eval("#detail [data-action=regen-detail]", (b) => b.length), 1, "one regenerate button");
  // A redraw forgets the result.
  await page.click("#detail [data-action=reveal]");
  assert.equal(await text(page, "#leak-result"), "");
  assert.equal(await page.$$eval("#detail [data-action=regen-detail]", (b) => b.length), 0);
  await page.click("#detail [data-action=reveal]");

  await page.click("#detail [data-action=check-pwned]");
  const from = await mark(page);
  await page.click("#detail [data-action=regen-detail]");
  assert.deepEqual(names(await sentSince(page, from)), ["regenerate_password", "vault_level", "list_groups", "list_group_favorites", "list_entries"]);
  const fresh = (await host(page)).entries.find((e) => e.id === "a").password;
  assert.deepEqual((await detailRows(page))[1], ["Mot de passe", fresh]);
  assert.equal(await text(page, "#leak-result"), "");

  for (const [fail, shownText, cls] of [[null, "Aucune fuite connue", "is-good"], ["e.hibpFailed", null, "is-bad"]]) {
    await page.evaluate((f) => { window.__host.state.fail = f ? { check_pwned: f } : {}; }, fail);
    await page.click("#detail [data-action=check-pwned]");
    assert.equal(await page.getAttribute("#leak-result", "class"), `detail__leak-result ${cls}`);
    if (shownText) assert.equal(await text(page, "#leak-result"), shownText);
    assert.equal(await page.isEnabled("#detail [data-action=check-pwned]"), true);
  }

  // The favourite star moves the entry to the favourites section.
  await page.evaluate(() => { window.__host.state.fail = {}; });
  assert.equal(await page.getAttribute("#detail .detail__fav", "aria-label"), "Ajouter aux favoris");
  const fav = await mark(page);
  await page.click("#detail [data-action=toggle-fav]");
  assert.deepEqual(await sentSince(page, fav), [{ cmd: "toggle_favorite", args: { id: "a" } }]);
  assert.deepEqual((await layout(page)).slice(0, 3), ["(fav 2)", "Alpha mail", "Bank"]);
  assert.equal(await page.getAttribute("#detail .detail__fav", "title"), "Retirer des favoris");
  await finish(p);
});

test("ages read in minutes to years and strength follows length and character kinds", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  const result = await p.page.evaluate(async (now) => {
    const { relativeTime } = await import("/src/lang.js");
    const { passwordStrength } = await import("/src/editor.js");
    const ages = [0, 59, -100, 3599, 3600, 29 * 86400, 359 * 86400, 360 * 86400, 729 * 86400, 730 * 86400]
      .map((d) => relativeTime(now - d));
    const strengths = ["", "abcdefgh", "aB1!aB1", "abcdefgh1", "Ab1!", "Ab1!Ab1!Ab", "Ab1!Ab1!Ab1!", "Ab1!Ab1!Ab1!Ab1", "Ab1!Ab1!Ab1!Ab1!", "\u{1F600}".repeat(4)]
      .map(passwordStrength);
    return { ages, never: relativeTime(0), strengths };
  }, NOW_S);
  assert.deepEqual(result.ages, [
    "à l'instant", "à l'instant", "à l'instant", "il y a 59 min", "il y a 1 h", "il y a 29 j", "il y a 11 mois",
    "il y a 1 an", "il y a 1 an", "il y a 2 ans",
  ]);
  assert.equal(result.never, null);
  assert.deepEqual(result.strengths, [0, 0, 0, 1, 0, 1, 2, 2, 3, 1]);
  await finish(p);
});

// ---- Edit pane and generator ----

async function addField(page, label, value, secret) {
  await page.click("#add-field-btn");
  const rowEl = page.locator("#f-fields .field-row").last();
  await rowEl.locator("[data-fieldlabel]").fill(label);
  await rowEl.locator("[data-fieldvalue]").fill(value);
  if (secret) await rowEl.locator("[data-fieldsecret]").click();
}

const saveButton = "#entry-form button[type=submit]";

test("adding a login with custom fields and a note, editing it and deleting it", { skip }, async () => {
  const p = await open({ state: { ...VAULT, entries: [VAULT.entries[0]] } });
  const { page } = p;
  await page.click("#add-btn");
  assert.equal(await text(page, "#edit-title"), "Nouvelle entrée");
  assert.equal(await page.evaluate(() => document.activeElement.id), "f-name");
  assert.equal(await shown(page, "#detail"), false);
  assert.deepEqual(await page.$$eval("#f-group option", (o) => o.map((x) => [x.value, x.textContent])), [
    ["", "Aucun groupe"], ["Work", "Work"], ["Home", "Home"], ["Empty", "Empty"],
  ]);

  // A name of spaces only is refused before anything is sent.
  const from = await mark(page);
  await page.fill("#f-name", "   ");
  await page.click(saveButton);
  assert.equal(await text(page, "#entry-err"), "Le nom est requis.");
  assert.deepEqual(await sentSince(page, from), []);

  await page.fill("#f-name", "  Mail  ");
  await page.fill("#f-username", " bob ");
  await page.fill("#f-password", " s3cret pass ");
  await page.fill("#f-url", "  https://mail.example.org  ");
  await page.check("#f-autofill");
  await page.fill("#f-note", "  first line\nsecond  ");
  await addField(page, " PIN ", "1234", true);
  await addField(page, "Recovery mail", "r@example.org", false);
  await addField(page, "   ", "", false);
  await addField(page, "", " ", false);
  await page.selectOption("#f-group", "Work");
  assert.equal(await page.getAttribute("#f-fields .field-row >> nth=0 >> [data-fieldvalue]", "type"), "password");
  await page.click(saveButton);
  const added = await sentSince(page, from);
  assert.deepEqual(added[0], {
    cmd: "add_entry",
    args: {
      input: {
        name: "Mail", username: " bob ", password: " s3cret pass ", url: "https://mail.example.org",
        note: "first line\nsecond", group: "Work", kind: "login",
        fields: [
          { label: "PIN", value: "1234", secret: true },
          { label: "Recovery mail", value: "r@example.org", secret: false },
          { label: "", value: " ", secret: false },
        ],
        autofill: true,
      },
    },
  });
  const id = (await host(page)).entries.at(-1).id;
  assert.deepEqual(names(added.slice(1)), ["vault_level", "list_groups", "list_group_favorites", "list_entries", "reveal_password"]);
  assert.deepEqual(added.at(-1).args, { id });
  assert.equal(await shown(page, "#detail-edit"), false);
  assert.equal(await text(page, "#detail .detail__name"), "Mail");
  assert.equal(await page.getAttribute("#entry-list .is-selected", "data-id"), id);
  assert.equal(await page.inputValue("#f-name"), "", "the closed pane keeps nothing");

  // Edit from the detail menu: the pane opens filled, the password is the fetched one.
  await page.click("#detail .detail__menu-btn");
  await page.click("#detail .menu >> text=Modifier");
  assert.equal(await text(page, "#edit-title"), "Modifier l'entrée");
  assert.deepEqual(await page.evaluate(() => ["f-name", "f-username", "f-password", "f-url", "f-group"].map((x) => document.getElementById(x).value)),
    ["Mail", " bob ", " s3cret pass ", "https://mail.example.org", "Work"]);
  assert.equal(await page.getAttribute("#f-password", "type"), "password");
  assert.equal(await page.$$eval("#f-fields .field-row", (r) => r.length), 3);
  await page.fill("#f-name", "Mail (home)");
  await page.locator("#f-fields .field-row >> nth=0 >> [data-fieldsecret]").click();
  await page.locator("#f-fields .field-row >> nth=2 >> [data-fielddel]").click();
  await page.locator("#f-fields .field-row >> nth=1 >> [data-fielddel]").click();
  const edit = await mark(page);
  await page.click(saveButton);
  const updated = (await sentSince(page, edit))[0];
  assert.equal(updated.cmd, "update_entry");
  assert.equal(updated.args.id, id);
  assert.equal(updated.args.input.name, "Mail (home)");
  assert.deepEqual(updated.args.input.fields, [{ label: "PIN", value: "1234", secret: false }]);
  assert.equal(updated.args.input.password, " s3cret pass ");

  // Turned into a note: username, password and address go, the note and fields stay.
  await page.click("#detail .detail__menu-btn");
  await page.click("#detail .menu >> text=Modifier");
  await page.click("#entry-type [data-kind=note]");
  assert.equal(await shown(page, "#f-login-fields"), false);
  const note = await mark(page);
  await page.click(saveButton);
  const asNote = (await sentSince(page, note))[0].args.input;
  assert.deepEqual([asNote.kind, asNote.username, asNote.password, asNote.url, asNote.autofill, asNote.note, asNote.fields.length],
    ["note", "", "", "", false, "first line\nsecond", 1]);
  assert.deepEqual((await detailRows(page)).map(([label]) => label), ["Note", "PIN"]);

  // Delete from the detail menu after the confirmation step.
  await page.click("#detail .detail__menu-btn");
  await page.click("#detail .menu >> text=Supprimer");
  assert.deepEqual(await page.$$eval("#detail .menu .menu__item", (b) => b.map((x) => x.textContent)), ["Confirmer", "Annuler"]);
  const del = await mark(page);
  await page.click("#detail .menu >> text=Confirmer");
  assert.deepEqual((await sentSince(page, del))[0], { cmd: "delete_entry", args: { id } });
  assert.equal(await text(page, "#detail"), "Sélectionnez une entrée");
  assert.deepEqual(await layout(page), ["Alpha mail .", "[+Home 0]", "[Work 0]", "[Empty 0]"]);
  await finish(p);
});

test("the edit pane opens only with the stored password, saves once per click, and ignores hidden generator bounds", { skip }, async () => {
  const p = await open({ state: VAULT });
  const { page } = p;
  // The password cannot be fetched: no pane, the reason in the error line.
  await page.evaluate(() => { window.__host.state.fail.reveal_password = "e.internal"; });
  await openMenu(page.locator(row("c")));
  await page.click("#entry-list .menu:not([hidden]) >> text=Modifier");
  assert.equal(await shown(page, "#detail-edit"), false);
  assert.equal(await text(page, "#vault-err"), "Erreur interne");
  await page.click(row("c"));
  await page.click("#detail .detail__menu-btn");
  await page.click("#detail .menu >> text=Modifier");
  assert.equal(await shown(page, "#detail-edit"), false);
  assert.equal(await text(page, "#vault-err"), "Erreur interne");

  await page.evaluate(() => { window.__host.state.fail = {}; });
  await openMenu(page.locator(row("c")));
  await page.click("#entry-list .menu:not([hidden]) >> text=Modifier");
  assert.equal(await page.inputValue("#f-password"), "pw-cloud");
  await page.click("#cancel-btn");

  // A second click while the save runs adds nothing; out-of-range generator fields, hidden or not, do not block it.
  await page.click("#add-btn");
  await page.fill("#f-name", "Twice");
  await page.fill("#gen-length", "500");
  await page.click("#gen-modes [data-genmode=phrase]");
  await page.fill("#gen-words", "99");
  await page.click("#gen-modes [data-genmode=chars]");
  await page.evaluate(() => { window.__host.state.hold.add_entry = 200; });
  const from = await mark(page);
  await page.click(saveButton);
  assert.equal(await page.isDisabled(saveButton), true);
  await page.dblclick(saveButton, { force: true });
  await page.press("#f-name", "Enter");
  await page.clock.runFor(200);
  await page.waitForSelector("#detail-edit", { state: "hidden" });
  assert.equal((await sentSince(page, from)).filter((c) => c.cmd === "add_entry").length, 1);
  assert.equal(await page.isEnabled(saveButton), true);

  // Escape drops an edit; a refused save keeps everything typed.
  await page.click("#add-btn");
  await page.fill("#f-name", "Kept");
  await page.evaluate(() => { window.__host.state.hold = {}; window.__host.state.fail.add_entry = "e.locked"; });
  await page.click(saveButton);
  assert.equal(await text(page, "#entry-err"), "Coffre verrouillé");
  assert.equal(await page.inputValue("#f-name"), "Kept");
  await page.keyboard.press("Escape");
  assert.equal(await shown(page, "#detail-edit"), false);
  assert.equal(await shown(page, "#detail"), true);

  // An entry whose group is gone edits as ungrouped.
  await page.evaluate(() => { window.__host.state.fail = {}; });
  await openMenu(page.locator(row("e")));
  await page.click("#entry-list .menu:not([hidden]) >> text=Modifier");
  assert.equal(await page.inputValue("#f-group"), "");
  await finish(p);
});

test("the generator fills the password in both modes and shows its errors", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  const { page } = p;
  await page.click("#add-btn");
  await page.fill("#f-password", "typed");
  const generate = async () => {
    const from = await mark(page);
    await page.click("#gen-btn");
    return (await sentSince(page, from))[0];
  };
  assert.deepEqual(await generate(), {
    cmd: "generate_password",
    args: { options: { length: 20, lowercase: true, uppercase: true, digits: true, symbols: true } },
  });
  assert.equal(await page.inputValue("#f-password"), "aB3#aB3#aB3#aB3#aB3#");
  assert.equal(await page.getAttribute("#f-password", "type"), "text");

  const errors = [
    { length: "300", err: "Longueur invalide" },
    { length: "", err: "Longueur invalide", sent: 0 },
    { length: "-1", err: "invalid args `options`: length must be an unsigned integer" },
    { length: "12", uncheck: true, err: "Choisissez au moins un type de caractère" },
  ];
  for (const c of errors) {
    await page.fill("#gen-length", c.length);
    if (c.uncheck) for (const id of ["gen-lower", "gen-upper", "gen-digits", "gen-symbols"]) await page.uncheck(`#${id}`);
    const call = await generate();
    if (c.sent !== undefined) assert.equal(call.args.options.length, c.sent);
    assert.equal(await text(page, "#entry-err"), c.err);
    assert.equal(await page.inputValue("#f-password"), "aB3#aB3#aB3#aB3#aB3#", "unchanged on failure");
  }
  await page.check("#gen-digits");
  await page.fill("#gen-length", "200");
  await generate();
  assert.equal((await page.inputValue("#f-password")).length, 200);
  assert.equal(await text(page, "#entry-err"), "");

  await page.click("#gen-modes [data-genmode=phrase]");
  assert.deepEqual([await shown(page, "#gen-chars"), await shown(page, "#gen-phrase")], [false, true]);
  await page.fill("#gen-words", "3");
  await page.fill("#gen-sep", "_");
  await page.check("#gen-cap");
  await page.uncheck("#gen-num");
  assert.deepEqual(await generate(), {
    cmd: "generate_passphrase",
    args: { options: { words: 3, separator: "_", capitalize: true, number: false } },
  });
  assert.equal(await page.inputValue("#f-password"), "Worda_Wordb_Wordc");
  await page.fill("#gen-words", "33");
  await generate();
  assert.equal(await text(page, "#entry-err"), "Longueur invalide");

  // Opening again: masked and empty, back in character mode, options as last set.
  await page.click("#cancel-btn");
  await page.click("#add-btn");
  assert.deepEqual([await page.inputValue("#f-password"), await page.getAttribute("#f-password", "type")], ["", "password"]);
  assert.deepEqual([await shown(page, "#gen-chars"), await page.inputValue("#gen-length"), await page.isChecked("#gen-lower")], [true, "200", false]);
  await finish(p);
});

test("names and texts that look like markup are shown as they are", { skip }, async () => {
  const img = '<img src=x onerror="window.__ran=1">';
  const group = "<b>team</b>";
  const p = await open({
    state: {
      ...UNLOCKED,
      groups: [group],
      entries: [{
        id: "m", name: img, username: "<i>user</i>", password: "<u>pw</u>", url: "javascript:alert(1)", group,
        note: "<script>window.__ran=2</script>", fields: [{ label: "<s>label</s>", value: "<em>v</em>", secret: false }],
      }],
    },
  });
  const { page } = p;
  await page.click(row("m"));
  await page.click("#detail [data-action=reveal]");
  assert.equal(await text(page, "#detail .detail__name"), img);
  assert.equal(await text(page, "#detail .detail__url"), "javascript:alert(1)");
  assert.equal(await page.$$eval("#detail a", (a) => a.length), 0, "the address is no link");
  assert.deepEqual(await detailRows(page), [
    ["Identifiant", "<i>user</i>"], ["Mot de passe", "<u>pw</u>"], ["Robustesse", "Moyen"],
    ["Note", "<script>window.__ran=2</script>"], ["<s>label</s>", "<em>v</em>"],
  ]);
  await page.click("#detail .detail__menu-btn");
  await page.click("#detail .menu >> text=Modifier");
  assert.equal(await page.inputValue("#f-name"), img);
  assert.equal(await page.$eval("#f-group", (s) => s.options[s.selectedIndex].textContent), group);
  const injected = await page.evaluate(() => ({
    ran: window.__ran ?? null,
    elements: document.querySelectorAll("body img, body b, body i, body u, body s, body em, body script").length,
  }));
  assert.deepEqual(injected, { ran: null, elements: 0 });
  await finish(p);
});

// ---- Against the command layer ----

const HOST_BIN = process.env.KELDRA_TEST_HOST;
const skipReal = skip || (HOST_BIN ? false : "KELDRA_TEST_HOST not set: flows against the command layer skipped");
if (!skip && skipReal) console.log(`# ${skipReal}`);

test("the main flows against the real command layer", { skip: skipReal, timeout: 600_000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), "keldra-ui-"));
  const backend = await startRealHost(HOST_BIN, path.join(root, "data"));
  const front = await serveWithHost(origin, backend.base);
  const slow = { timeout: 120_000 };
  try {
    const p = await openVaultPage(chrome.browser, front.origin, { real: true });
    const { page } = p;
    const visible = (sel) => page.waitForSelector(`${sel}:not([hidden])`, slow);
    const until = (fn, arg) => page.waitForFunction(fn, arg, slow);
    // Every command sent is answered, and what the page does with the
    // answers is done: a selection draws its detail again once its password
    // is in, and a menu opened before that would be drawn away.
    const settled = () => until(() => window.__host.calls.every((c) => c.done !== false));
    assert.deepEqual(await visibleScreen(page), ["screen-create"]);

    // First run with a recovery key: shown once, copied, then taken off the clipboard.
    await page.fill("#create-pw", "first run pw");
    await page.fill("#create-pw2", "first run pw");
    await page.check("#create-recovery");
    await page.click("#create-btn");
    await visible("#recovery-modal");
    const key = await text(page, "#recovery-code");
    assert.match(key, /^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$/);
    await page.click("#recovery-copy");
    await until(() => document.getElementById("recovery-copy").textContent === "Copiée");
    assert.equal((await backend.clipboard()).text, key);
    await page.click("#recovery-done");
    await visible("#screen-vault");
    await until(() => window.__host.calls.some((c) => c.cmd === "clear_clipboard"));

    // A login with a generated password, two custom fields (one secret) and a note.
    await page.click("#add-btn");
    await page.fill("#f-name", "Mail");
    await page.fill("#f-username", "bob");
    await page.click("#gen-btn");
    await until(() => document.getElementById("f-password").value.length === 20);
    const generated = await page.inputValue("#f-password");
    await page.click("#gen-modes [data-genmode=phrase]");
    await page.fill("#gen-words", "4");
    await page.click("#gen-btn");
    await until((pw) => document.getElementById("f-password").value !== pw, generated);
    assert.ok((await page.inputValue("#f-password")).split("-").length >= 4);
    await page.fill("#gen-words", "0");
    await page.click("#gen-btn");
    await until(() => document.getElementById("entry-err").textContent === "Longueur invalide");
    await page.click("#gen-modes [data-genmode=chars]");
    for (const id of ["gen-lower", "gen-upper", "gen-digits", "gen-symbols"]) await page.uncheck(`#${id}`);
    await page.click("#gen-btn");
    await until(() => document.getElementById("entry-err").textContent === "Choisissez au moins un type de caractère");
    for (const id of ["gen-lower", "gen-upper", "gen-digits", "gen-symbols"]) await page.check(`#${id}`);
    await page.fill("#f-password", generated);
    await addField(page, "PIN", "1234", true);
    await addField(page, "Backup mail", "b@example.org", false);
    await page.fill("#f-note", "hello");
    await page.click(saveButton);
    await until(() => document.querySelector("#detail .detail__name")?.textContent === "Mail");
    await until(() => !!document.querySelector("#detail [data-action=check-pwned]"));
    await page.click("#detail [data-action=reveal]");
    assert.deepEqual(await detailRows(page), [
      ["Identifiant", "bob"], ["Mot de passe", generated], ["Robustesse", "Excellent"], ["Note", "hello"],
      ["PIN", DOTS], ["Backup mail", "b@example.org"],
    ]);

    // A note, a group, a drag into it, a favourite and a search.
    await page.click("#add-btn");
    await page.click("#entry-type [data-kind=note]");
    await page.fill("#f-name", "Recipe");
    await page.fill("#f-note", "flour");
    await page.click(saveButton);
    await until(() => document.querySelector("#detail .detail__name")?.textContent === "Recipe");
    await page.click("#add-group-btn");
    await page.fill("#group-name", "Team");
    await page.click("#group-form button[type=submit]");
    await until(() => !!document.querySelector("#entry-list li.group"));
    const mailId = await page.$eval("#entry-list li.entry >> nth=0", (r) => r.dataset.id);
    await page.dragAndDrop(row(mailId), groupRow("Team"));
    await until(() => document.querySelectorAll("#entry-list li").length === 3 && document.querySelector("#entry-list li.group .group__count").textContent === "1");
    assert.deepEqual(await layout(page), ["Recipe .", "[Team 1]", "Mail"]);
    await settled();
    await page.click("#detail [data-action=toggle-fav]");
    await until(() => !!document.querySelector("#entry-list .group--fav"));
    assert.deepEqual(await layout(page), ["(fav 1)", "Recipe", "[Team 1]", "Mail"]);
    await search(page, "MAI");
    assert.deepEqual(await layout(page), ["[Team 1]", "Mail"]);
    await search(page, "");

    // Edit, then delete.
    await page.click(row(mailId));
    await settled();
    await until(() => !!document.querySelector("#detail [data-action=check-pwned]"));
    await page.click("#detail .detail__menu-btn");
    await page.click("#detail .menu >> text=Modifier");
    await page.fill("#f-name", "Mail 2");
    await page.click(saveButton);
    await until(() => document.querySelector("#detail .detail__name")?.textContent === "Mail 2");
    await page.click(row(await page.$eval("#entry-list .group--fav + li", (r) => r.dataset.id)));
    await settled();
    await page.click("#detail .detail__menu-btn");
    await page.click("#detail .menu >> text=Supprimer");
    await page.click("#detail .menu >> text=Confirmer");
    await until(() => !document.querySelector("#entry-list .group--fav"));
    assert.deepEqual(await layout(page), ["[Team 1]", "Mail 2"]);

    // Level and master password.
    await showVaultSettings(page);
    await page.click("#change-level-btn");
    await page.click("#level-modal-picker [data-level=fort]");
    await page.fill("#level-modal-pw", "first run pw");
    await page.click("#level-form button[type=submit]");
    await page.waitForSelector("#level-modal", { state: "hidden", ...slow });
    // The dialog closes first; the level is read back from the vault after.
    await until(() => document.getElementById("chip-name").textContent === "Fort").catch(() => {});
    assert.equal(await text(page, "#chip-name"), "Fort");
    await page.click("#change-password-btn");
    await page.fill("#cur-pw", "first run pw");
    await page.fill("#new-pw", "second pw 123");
    await page.fill("#new-pw2", "second pw 123");
    await page.click("#password-form button[type=submit]");
    await page.waitForSelector("#password-modal", { state: "hidden", ...slow });
    await page.evaluate(() => { document.getElementById("settings-modal").hidden = true; });

    // Lock; a wrong password, then the right one.
    await page.click("#lock-btn");
    await visible("#screen-unlock");
    await page.fill("#unlock-pw", "not the password");
    await page.click("#unlock-btn");
    await until(() => document.getElementById("unlock-err").textContent === "Mot de passe incorrect");
    await page.fill("#unlock-pw", "second pw 123");
    await page.click("#unlock-btn");
    await visible("#screen-vault");
    assert.deepEqual(await layout(page), ["[Team 1]", "Mail 2"]);

    // Recovery with the key typed in lower case without hyphens.
    await page.click("#lock-btn");
    await visible("#forgot-link");
    await page.click("#forgot-link");
    await page.fill("#recover-code", key.replaceAll("-", "").toLowerCase());
    await page.fill("#recover-new", "third pw 123");
    await page.fill("#recover-new2", "third pw 123");
    await page.click("#recover-form button[type=submit]");
    await visible("#screen-vault");
    assert.equal(await text(page, "#chip-name"), "Fort");

    // A collapsed group stays collapsed when the page loads again.
    await page.locator(groupRow("Team")).locator(".group__toggle").click();
    await page.reload();
    await visible("#screen-vault");
    assert.deepEqual(await layout(page), ["[-Team 1]"]);
    await page.click("#lock-btn");
    await visible("#screen-unlock");
    await page.fill("#unlock-pw", "third pw 123");
    await page.click("#unlock-btn");
    await visible("#screen-vault");
    await finish(p);
  } finally {
    await backend.quit();
    front.server.close();
    rmSync(root, { recursive: true, force: true });
  }
});
