// The page shell in headless Chromium against a scripted host, with a fake clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { haveChromium, CHROMIUM, startServer, launch, openPage, visibleScreen, calls } from "./harness.mjs";
import { I18N } from "../../ui/i18n.js";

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

const open = (options) => openPage(chrome.browser, origin, options);

// Every page must end without script errors and without anything the policy refused.
async function finish({ page, context, errors }) {
  const violations = await page.evaluate(() => window.__host.violations);
  assert.deepEqual(errors, [], "page errors");
  assert.deepEqual(violations, [], "content security policy violations");
  await context.close();
}

const ENTRY = { username: "", url: "", note: "", group: "", modified: 0, favorite: false, kind: "login", fields: [], password_modified: 0, autofill: false };
const UNLOCKED = { unlocked: true, exists: true, entries: [{ ...ENTRY, id: "e1", name: "Mail" }] };

test("each space routes to the screen of its store's state", { skip }, async () => {
  const passwords = [
    { state: UNLOCKED, screen: "screen-vault" },
    { state: { exists: true, hasRecovery: true, level: "fort" }, screen: "screen-unlock", focus: "unlock-pw", forgot: true, level: "fort" },
    { state: { exists: true, level: "bogus" }, screen: "screen-unlock", focus: "unlock-pw", forgot: false, level: "normal" },
    { state: {}, screen: "screen-create", focus: "create-pw" },
  ];
  for (const c of passwords) {
    const p = await open({ state: c.state });
    assert.deepEqual(await visibleScreen(p.page), [c.screen], JSON.stringify(c.state));
    if (c.focus) assert.equal(await p.page.evaluate(() => document.activeElement.id), c.focus);
    if (c.forgot !== undefined) assert.equal(await p.page.isVisible("#forgot-link"), c.forgot);
    if (c.level) assert.equal(await p.page.getAttribute("html", "data-level"), c.level);
    await finish(p);
  }

  const totp = [
    { state: { totpUnlocked: true, totpExists: true, totp: [{ id: "t1", label: "Bank", issuer: "" }] }, screen: "screen-totp" },
    { state: { totpExists: true, totpHasRecovery: true }, screen: "screen-totp-unlock", focus: "totp-unlock-pw", forgot: true },
    { state: {}, screen: "screen-totp-create", focus: "totp-create-pw" },
  ];
  for (const c of totp) {
    const p = await open({ state: c.state });
    await p.page.click("#tab-totp");
    await p.page.waitForSelector(`#${c.screen}:not([hidden])`);
    assert.deepEqual(await visibleScreen(p.page), [c.screen]);
    assert.deepEqual(await p.page.evaluate(() => [
      document.getElementById("tab-passwords").classList.contains("is-active"),
      document.getElementById("tab-totp").classList.contains("is-active"),
    ]), [false, true]);
    if (c.focus) assert.equal(await p.page.evaluate(() => document.activeElement.id), c.focus);
    if (c.forgot !== undefined) assert.equal(await p.page.isVisible("#totp-forgot-link"), c.forgot);
    if (c.screen === "screen-totp") assert.equal(await p.page.textContent("[data-code-id=t1]"), "123 456");
    await finish(p);
  }
});

test("a failing routing command leaves every screen hidden; the tab routes again", { skip }, async () => {
  const p = await open({ state: { exists: true, fail: { is_unlocked: "e.internal" } }, waitScreen: false });
  await p.page.clock.runFor(100);
  assert.deepEqual(await visibleScreen(p.page), []);
  await p.page.evaluate(() => { delete window.__host.state.fail.is_unlocked; });
  await p.page.click("#tab-passwords");
  await p.page.waitForSelector("#screen-unlock:not([hidden])");
  await finish(p);
});

test("the title bar's buttons reach the host's window operations", { skip }, async () => {
  const p = await open({ state: {} });
  for (const id of ["win-min", "win-max", "win-close"]) await p.page.click(`#${id}`);
  const ops = await p.page.evaluate(() => window.__host.calls.filter((c) => c.cmd.startsWith("window.")).map((c) => c.cmd));
  assert.deepEqual(ops, ["window.minimize", "window.toggleMaximize", "window.close"]);
  assert.equal(await p.page.getAttribute("#win-close", "aria-label"), "Fermer");
  await finish(p);
});

async function assertLockedAfter(p, ms, locked) {
  await p.page.clock.runFor(ms);
  const n = (await calls(p.page, "lock_vault")).length;
  assert.equal(n > 0, locked, `locked after ${ms} ms`);
}

test("the idle lock follows the stored delay", { skip }, async () => {
  const cases = [
    { prefs: {}, lockAt: 300_000 },
    { prefs: { idleSeconds: "abc" }, lockAt: 300_000 },
    { prefs: { idleSeconds: "60" }, lockAt: 60_000 },
    { prefs: { idleSeconds: "0" }, lockAt: null },
    { prefs: { idleSeconds: "-5" }, lockAt: null },
  ];
  for (const c of cases) {
    const p = await open({ state: UNLOCKED, prefs: c.prefs });
    if (c.lockAt === null) {
      await assertLockedAfter(p, 3_600_000, false);
    } else {
      await assertLockedAfter(p, c.lockAt - 500, false);
      await assertLockedAfter(p, 1000, true);
      await p.page.waitForSelector("#screen-unlock:not([hidden])");
      assert.equal((await calls(p.page, "lock_totp")).length, 1);
      assert.equal(await p.page.$$eval("#entry-list > *", (rows) => rows.length), 0);
    }
    await finish(p);
  }
});

test("a mouse press or a key press restarts the idle delay", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  await p.page.clock.runFor(200_000);
  await p.page.mouse.down();
  await p.page.mouse.up();
  await assertLockedAfter(p, 200_000, false);
  await p.page.keyboard.press("Shift");
  await assertLockedAfter(p, 299_000, false);
  await assertLockedAfter(p, 2_000, true);
  await finish(p);
});

test("no idle lock on a create or unlock screen, whatever the other store", { skip }, async () => {
  const p = await open({ state: { exists: true, totpUnlocked: true, totpExists: true } });
  assert.deepEqual(await visibleScreen(p.page), ["screen-unlock"]);
  await p.page.clock.runFor(900_000);
  assert.equal((await calls(p.page, "lock_totp")).length, 0);
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  await assertLockedAfter(p, 301_000, true);
  await p.page.waitForSelector("#screen-totp-unlock:not([hidden])");
  await finish(p);
});

test("Ctrl/Cmd+L locks both stores from an open screen only, closing what is open but the key dialog", { skip }, async () => {
  for (const combo of ["Control+l", "Meta+L"]) {
    const p = await open({ state: UNLOCKED });
    await p.page.evaluate(() => {
      for (const id of ["health-modal", "settings-modal", "recovery-modal"]) document.getElementById(id).hidden = false;
      document.getElementById("recovery-code").textContent = "ABCD-EFGH";
    });
    await p.page.keyboard.press(combo);
    await p.page.waitForSelector("#screen-unlock:not([hidden])");
    assert.equal((await calls(p.page, "lock_vault")).length, 1);
    assert.equal((await calls(p.page, "lock_totp")).length, 1);
    assert.deepEqual(await p.page.evaluate(() => ["health-modal", "settings-modal", "recovery-modal"]
      .map((id) => document.getElementById(id).hidden)), [true, true, false]);
    assert.equal(await p.page.textContent("#recovery-code"), "");

    await p.page.keyboard.press(combo);
    await p.page.clock.runFor(100);
    assert.equal((await calls(p.page, "lock_vault")).length, 1, "nothing happens on the unlock screen");
    await finish(p);
  }
});

test("Escape closes the dialogs but never the key dialog or the renewal reminder", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  const ids = ["group-modal", "level-modal", "password-modal", "health-modal", "totp-modal", "recover-modal",
    "emergency-modal", "update-modal", "settings-modal", "recovery-modal", "rotate-modal"];
  await p.page.evaluate((all) => {
    for (const id of all) document.getElementById(id).hidden = false;
    document.getElementById("recover-code").value = "typed";
  }, ids);
  await p.page.keyboard.press("Escape");
  const hidden = await p.page.evaluate((all) => all.map((id) => document.getElementById(id).hidden), ids);
  assert.deepEqual(hidden, [true, true, true, true, true, true, true, true, true, false, false]);
  assert.equal(await p.page.inputValue("#recover-code"), "");
  await finish(p);
});

test("a burst of changes pushes one sync 1,500 ms after the last; a refused change pushes nothing", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  const syncs = async () => (await calls(p.page, "sync_now")).length;
  // A new entry saved through the edit pane: one "add_entry".
  const change = async () => {
    await p.page.click("#add-btn");
    await p.page.fill("#f-name", "New");
    await p.page.click("#entry-form button[type=submit]");
  };
  const before = await syncs();
  await change();
  await p.page.clock.runFor(1000);
  await change();
  await p.page.clock.runFor(1000);
  await change();
  assert.equal((await calls(p.page, "add_entry")).length, 3);
  await p.page.clock.runFor(1499);
  assert.equal(await syncs(), before);
  await p.page.clock.runFor(1);
  assert.equal(await syncs(), before + 1);
  await p.page.clock.runFor(10_000);
  assert.equal(await syncs(), before + 1);

  await p.page.evaluate(() => { window.__host.state.fail = { add_entry: "e.locked" }; });
  await change();
  assert.equal((await calls(p.page, "add_entry")).length, 4);
  await p.page.click("#tab-passwords");
  await p.page.clock.runFor(5_000);
  assert.equal(await syncs(), before + 1);
  await finish(p);
});

const lastCall = async (page, cmd) => (await calls(page, cmd)).at(-1)?.args;
const cssVar = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test("the theme switches, persists and tells the window icon with the current level", { skip }, async () => {
  const p = await open({ state: { exists: true, level: "fort" } });
  assert.equal(await p.page.getAttribute("html", "data-theme"), "dark");
  assert.equal(await cssVar(p.page, "--accent"), "#8b5cf6");
  await p.page.evaluate(() => document.getElementById("theme-toggle").click());
  assert.equal(await p.page.getAttribute("html", "data-theme"), "light");
  assert.deepEqual(await lastCall(p.page, "set_level_icon"), { level: "fort", theme: "light" });
  assert.equal(await p.page.evaluate(() => localStorage.getItem("theme")), "light");
  assert.equal(await cssVar(p.page, "--accent"), "#6d40d6");
  assert.equal(await cssVar(p.page, "--on-accent"), "#ffffff");

  await p.page.reload();
  await p.page.waitForSelector("#screen-unlock:not([hidden])");
  assert.equal(await p.page.getAttribute("html", "data-theme"), "light");
  await p.page.evaluate(() => document.getElementById("theme-toggle").click());
  assert.equal(await p.page.getAttribute("html", "data-theme"), "dark");
  assert.equal(await p.page.evaluate(() => localStorage.getItem("theme")), "dark");
  await finish(p);

  const fresh = await open({ state: {} });
  assert.equal(await cssVar(fresh.page, "--accent"), "#2ca8dd");
  assert.equal(await cssVar(fresh.page, "--on-accent"), "#08222e");
  await finish(fresh);
});

test("the page starts in the stored or system language and stores nothing by itself", { skip }, async () => {
  const cases = [
    { prefs: { lang: "en" }, locale: "fr-FR", want: "en", createBtn: "Create vault", minimize: "Minimize" },
    { prefs: {}, locale: "pt-BR", want: "pt", createBtn: "Criar cofre", minimize: "Minimizar" },
    { prefs: {}, locale: "ja-JP", want: "fr", createBtn: "Créer le coffre", minimize: "Réduire" },
    { prefs: { lang: "xx" }, locale: "de-AT", want: "de", createBtn: "Tresor erstellen", minimize: "Minimieren" },
  ];
  for (const c of cases) {
    const p = await open({ state: {}, prefs: c.prefs, locale: c.locale });
    assert.equal(await p.page.getAttribute("html", "lang"), c.want);
    assert.equal(await p.page.textContent("#create-btn"), c.createBtn);
    assert.equal(await p.page.getAttribute("#win-min", "title"), c.minimize);
    assert.equal(await p.page.getAttribute("#win-min", "aria-label"), c.minimize);
    assert.equal(await p.page.inputValue("#lang-select"), c.want);
    assert.equal(await p.page.evaluate(() => localStorage.getItem("lang")), c.prefs.lang ?? null);
    await finish(p);
  }
});

test("switching the language rewrites every static text, the state captions and the tray labels", { skip }, async () => {
  const p = await open({ state: {} });
  await p.page.evaluate(() => {
    document.getElementById("sync-actions-row").hidden = false;
    document.getElementById("restore-btn").dataset.confirm = "1";
  });
  const pick = (code) => p.page.evaluate((v) => {
    const select = document.getElementById("lang-select");
    select.value = v;
    select.dispatchEvent(new Event("change"));
  }, code);
  await pick("de");
  assert.equal(await p.page.textContent("#create-btn"), "Tresor erstellen");
  assert.equal(await p.page.textContent("#level-desc"), "Starke Verschlüsselung, sofortiges Entsperren.");
  assert.equal(await p.page.textContent("#sync-enable-btn"), "Ordner ändern");
  assert.equal(await p.page.textContent("#restore-btn"), "Bestätigen");
  assert.equal(await p.page.getAttribute("#autostart-switch", "aria-label"), "Beim Anmelden starten");
  assert.deepEqual(await lastCall(p.page, "update_tray_labels"), { show: "Keldra öffnen", quit: "Beenden" });
  assert.equal(await p.page.evaluate(() => localStorage.getItem("lang")), "de");

  for (const code of ["en", "es", "it", "pt", "fr", "de"]) {
    await pick(code);
    const untranslated = await p.page.evaluate((I18N) => {
      const lang = document.documentElement.lang;
      const bad = [];
      // These two show the caption of their state rather than their bound text.
      const stateful = new Set(["sync-enable-btn", "restore-btn"]);
      for (const el of document.querySelectorAll("[data-i18n]")) {
        if (!stateful.has(el.id) && el.textContent !== I18N[el.dataset.i18n][lang]) bad.push(el.dataset.i18n);
      }
      for (const el of document.querySelectorAll("[data-i18n-ph]")) if (el.placeholder !== I18N[el.dataset.i18nPh][lang]) bad.push(el.dataset.i18nPh);
      for (const el of document.querySelectorAll("[data-i18n-title]")) if (el.title !== I18N[el.dataset.i18nTitle][lang]) bad.push(el.dataset.i18nTitle);
      return { lang, bad };
    }, I18N);
    assert.deepEqual(untranslated, { lang: code, bad: [] });
  }
  await finish(p);
});

test("text from the back end is shown as text, never as markup", { skip }, async () => {
  const img = '<img src=x onerror="window.__ran=1">';
  const state = {
    unlocked: true,
    exists: true,
    groups: ["<b>team</b>"],
    favGroups: [],
    entries: [
      { ...ENTRY, id: "e1", name: img, group: "<b>team</b>" },
      { ...ENTRY, id: "e2", name: "<i>fav</i>", favorite: true },
    ],
    totpUnlocked: true,
    totpExists: true,
    totp: [{ id: "t1", label: "<u>bank</u>", issuer: "<s>issuer</s>" }],
    update: { version: "<b>9.9</b>", notes: "  <script>window.__ran=2</script>\nsecond line  " },
  };
  const p = await open({ state });
  await p.page.clock.runFor(2_500);
  await p.page.waitForSelector("#update-modal:not([hidden])");
  const names = await p.page.$$eval("#entry-list .entry__name, #entry-list .group__name", (els) => els.map((e) => e.textContent));
  assert.ok(names.includes(img) && names.includes("<b>team</b>") && names.includes("<i>fav</i>"), names.join(" | "));
  assert.equal(await p.page.textContent("#update-notes"), "<script>window.__ran=2</script>\nsecond line");
  assert.equal(await p.page.textContent("#update-desc"), "La version <b>9.9</b> est disponible.");

  await p.page.evaluate(() => { window.__host.state.fail = { check_update: "<img src=y onerror=\"window.__ran=3\">" }; });
  await p.page.evaluate(() => document.getElementById("update-check-btn").click());
  await p.page.clock.runFor(10);
  assert.equal(await p.page.textContent("#update-status"), '<img src=y onerror="window.__ran=3">');

  await p.page.click("#update-later");
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  assert.equal(await p.page.textContent(".totp__label"), "<u>bank</u>");
  assert.equal(await p.page.textContent(".totp__issuer"), "<s>issuer</s>");

  const injected = await p.page.evaluate(() => ({
    ran: window.__ran ?? null,
    elements: document.querySelectorAll("body img, body b, body i, body u, body s, body script").length,
  }));
  assert.deepEqual(injected, { ran: null, elements: 0 });
  await finish(p);
});

test("the update check runs 2,500 ms after start unless switched off", { skip }, async () => {
  const cases = [
    { prefs: {}, checks: 1 },
    { prefs: { "updates.on": "1" }, checks: 1 },
    { prefs: { "updates.on": "" }, checks: 1 },
    { prefs: { "updates.on": "0" }, checks: 0 },
  ];
  for (const c of cases) {
    const p = await open({ state: {}, prefs: c.prefs });
    await p.page.clock.runFor(2_499);
    assert.equal((await calls(p.page, "check_update")).length, 0);
    await p.page.clock.runFor(60_000);
    assert.equal((await calls(p.page, "check_update")).length, c.checks, JSON.stringify(c.prefs));
    await finish(p);
  }
});
