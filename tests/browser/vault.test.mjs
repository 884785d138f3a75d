// The vault's screens in headless Chromium: access flows, level and recovery
// keys, the entry list, the detail pane and the edit pane, against a scripted
// back end whose received commands the tests check one by one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { haveChromium, CHROMIUM, startServer, launch, visibleScreen } from "./harness.mjs";
import { openVaultPage } from "./vault-host.mjs";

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
