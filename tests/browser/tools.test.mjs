// The authenticator space, the health dialog, the settings with sync and
// browser integration, backup, import, the emergency sheet and updates, in
// headless Chromium against a scripted host with a fake clock.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { haveChromium, CHROMIUM, startServer, launch, visibleScreen, calls } from "./harness.mjs";
import { openTools, T0 } from "./tools_host.mjs";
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

// The update check after start has its own test; elsewhere it is switched off.
const open = ({ prefs = {}, ...rest } = {}) => openTools(chrome.browser, origin, { prefs: { "updates.on": "0", ...prefs }, ...rest });

async function finish({ page, context, errors }) {
  const violations = await page.evaluate(() => window.__host.violations);
  assert.deepEqual(errors, [], "page errors");
  assert.deepEqual(violations, [], "content security policy violations");
  await context.close();
}

// The French text of a key, placeholders filled.
function fr(key, vars = {}) {
  let text = I18N[key].fr;
  for (const [k, v] of Object.entries(vars)) text = text.split(`{${k}}`).join(String(v));
  return text;
}

const patch = (page, values) => page.evaluate((v) => Object.assign(window.__host.state, v), values);
const mark = (page) => page.evaluate(() => window.__host.calls.length);
// The commands sent since a mark, window operations and icon updates left out.
const sentSince = (page, from) => page.evaluate((n) => window.__host.calls.slice(n)
  .filter((c) => !c.cmd.startsWith("window.") && c.cmd !== "set_level_icon"), from);
const cmdsSince = async (page, from) => (await sentSince(page, from)).map((c) => c.cmd);
const text = (page, selector) => page.textContent(selector);
const hidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);
const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);
const release = (page, cmd) => page.evaluate((c) => window.__host.release(c), cmd);

const ENTRY = { username: "", url: "", note: "", group: "", modified: 0, favorite: false, kind: "login", fields: [], password_modified: 0, autofill: false };
const entry = (id, name, extra = {}) => ({ ...ENTRY, id, name, ...extra });
const UNLOCKED = { unlocked: true, exists: true, entries: [entry("e1", "Mail")] };
const TOTP_OPEN = { totpUnlocked: true, totpExists: true };

async function openTotpList(state, prefs) {
  const p = await open({ state: { ...TOTP_OPEN, ...state }, prefs });
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  return p;
}

// ---- Authenticator ----

test("creating the authenticator store checks the passwords, then enters the list", { skip }, async () => {
  const p = await open({ state: {} });
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp-create:not([hidden])");
  const attempt = async (pw, pw2) => {
    await p.page.fill("#totp-create-pw", pw);
    await p.page.fill("#totp-create-pw2", pw2);
    await p.page.click("#totp-create-btn");
    return text(p.page, "#totp-create-err");
  };
  assert.equal(await attempt("1234567", "1234567"), "Au moins 8 caractères.");
  assert.equal(await attempt("12345678", "12345679"), "Les deux saisies diffèrent.");
  assert.equal((await calls(p.page, "create_totp")).length, 0);

  await p.page.fill("#totp-create-pw", "correct horse");
  await p.page.fill("#totp-create-pw2", "correct horse");
  await p.page.press("#totp-create-pw2", "Enter");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  assert.deepEqual((await calls(p.page, "create_totp")).map((c) => c.args), [{ masterPassword: "correct horse", withRecovery: false }]);
  assert.equal(await p.page.inputValue("#totp-create-pw"), "");
  assert.equal(await p.page.isVisible("#totp-empty"), true);
  assert.equal(await p.page.evaluate(() => localStorage.getItem("totpRecoveryRotatedAt")), null);
  await finish(p);

  // A store already at the path: the message, and what was typed stays.
  const q = await open({ state: { fail: { create_totp: "e.totpExists" } } });
  await q.page.click("#tab-totp");
  await q.page.waitForSelector("#screen-totp-create:not([hidden])");
  await q.page.fill("#totp-create-pw", "correct horse");
  await q.page.fill("#totp-create-pw2", "correct horse");
  await q.page.click("#totp-create-btn");
  assert.equal(await text(q.page, "#totp-create-err"), "Un coffre 2FA existe déjà");
  assert.equal(await q.page.inputValue("#totp-create-pw"), "correct horse");
  await finish(q);
});

test("with a recovery key the key dialog comes first and the list only once it is closed", { skip }, async () => {
  const p = await open({ state: {} });
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp-create:not([hidden])");
  await p.page.fill("#totp-create-pw", "correct horse");
  await p.page.fill("#totp-create-pw2", "correct horse");
  await p.page.check("#totp-create-recovery");
  await p.page.click("#totp-create-btn");
  await p.page.waitForSelector("#recovery-modal:not([hidden])");
  assert.deepEqual((await calls(p.page, "create_totp")).at(-1).args, { masterPassword: "correct horse", withRecovery: true });
  assert.equal(await text(p.page, "#recovery-code"), "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567");
  assert.equal(await p.page.evaluate(() => localStorage.getItem("totpRecoveryRotatedAt")), String(T0 + 5_000));
  assert.deepEqual(await visibleScreen(p.page), ["screen-totp-create"]);
  assert.equal(await p.page.isChecked("#totp-create-recovery"), false);
  assert.equal((await calls(p.page, "list_totp")).length, 0);

  await p.page.click("#recovery-done");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  const polled = (await calls(p.page, "totp_codes")).length;
  await p.page.clock.runFor(3_000);
  assert.equal((await calls(p.page, "totp_codes")).length, polled + 3);
  await finish(p);
});

test("unlocking the store: a wrong password empties the field, the right one shows the codes", { skip }, async () => {
  const p = await open({ state: { totpExists: true, totpPassword: "open sesame", totp: [{ id: "t1", label: "Bank", issuer: "" }] } });
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp-unlock:not([hidden])");
  await p.page.fill("#totp-unlock-pw", "wrong");
  await p.page.click("#totp-unlock-btn");
  assert.equal(await text(p.page, "#totp-unlock-err"), "Mot de passe incorrect");
  assert.equal(await p.page.inputValue("#totp-unlock-pw"), "");

  await p.page.fill("#totp-unlock-pw", "open sesame");
  const from = await mark(p.page);
  await p.page.press("#totp-unlock-pw", "Enter");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  assert.equal(await text(p.page, "#totp-unlock-err"), "");
  assert.equal(await text(p.page, "[data-code-id=t1]"), "123 456");
  // The list, its codes, the timer's first poll, then the renewal check.
  assert.deepEqual(await cmdsSince(p.page, from), ["unlock_totp", "list_totp", "totp_codes", "totp_codes", "has_totp_recovery"]);
  await finish(p);
});

test("the rows: labels, codes in groups of three, rings counting down with the clock", { skip }, async () => {
  const totp = [
    { id: "t1", label: "", issuer: "ACME", code: "012345" },
    { id: "t2", label: "Long", issuer: "", code: "12345678", period: 60 },
    { id: "t3", label: "Broken", issuer: "", code: "------" },
    { id: "t4", label: "Fast", issuer: "", code: "9876543", period: 5 },
  ];
  const p = await openTotpList({ totp });
  const rows = await p.page.$$eval("#totp-list > li.totp", (lis) => lis.map((li) => ({
    id: li.dataset.id,
    label: li.querySelector(".totp__label").textContent,
    issuer: li.querySelector(".totp__issuer")?.textContent ?? null,
    code: li.querySelector(".totp__code").textContent,
    period: li.querySelector(".totp__ring-fg").dataset.period,
  })));
  assert.deepEqual(rows, [
    { id: "t1", label: "(sans nom)", issuer: "ACME", code: "012 345", period: "30" },
    { id: "t2", label: "Long", issuer: null, code: "12345678", period: "60" },
    { id: "t3", label: "Broken", issuer: null, code: "--- ---", period: "30" },
    { id: "t4", label: "Fast", issuer: null, code: "9876543", period: "5" },
  ]);

  const C = 2 * Math.PI * 9;
  const ring = (id) => p.page.evaluate((i) => {
    const arc = [...document.querySelectorAll(".totp__ring-fg")].find((a) => a.dataset.ring === i);
    return { offset: Number(arc.style.strokeDashoffset), stroke: arc.style.stroke };
  }, id);
  // The clock stands 5 s into a 30 s period (and into a 60 s one).
  await p.page.clock.runFor(20);
  assert.ok(Math.abs((await ring("t1")).offset - C * (5 / 30)) < 0.1);
  assert.equal((await ring("t1")).stroke, "var(--accent)");
  assert.ok(Math.abs((await ring("t2")).offset - C * (5 / 60)) < 0.1);
  assert.equal((await ring("t4")).stroke, "var(--danger)");
  await p.page.clock.runFor(21_000);
  assert.equal((await ring("t1")).stroke, "var(--danger)");
  assert.equal((await ring("t2")).stroke, "var(--accent)");

  // New codes arrive within a second; leaving the space stops the polling.
  await patch(p.page, { totp: totp.map((e) => ({ ...e, code: "654321" })) });
  await p.page.clock.runFor(1_000);
  assert.equal(await text(p.page, "[data-code-id=t2]"), "654 321");
  await p.page.click("#tab-passwords");
  const n = (await calls(p.page, "totp_codes")).length;
  await p.page.clock.runFor(5_000);
  assert.equal((await calls(p.page, "totp_codes")).length, n);
  await finish(p);
});

test("an empty store says so and still polls its codes", { skip }, async () => {
  const p = await openTotpList({ totp: [] });
  assert.equal(await text(p.page, "#totp-empty"), "Aucun code 2FA. Cliquez sur Ajouter.");
  assert.equal(await p.page.isVisible("#totp-empty"), true);
  const n = (await calls(p.page, "totp_codes")).length;
  await p.page.clock.runFor(2_000);
  assert.equal((await calls(p.page, "totp_codes")).length, n + 2);
  await finish(p);
});

test("copying a code sends it without its space, refuses the mask and shows the check for 1.5 s", { skip }, async () => {
  const p = await openTotpList({ totp: [{ id: "t1", label: "A", issuer: "" }, { id: "t2", label: "B", issuer: "", code: "------" }], fail: { totp_codes: "e.internal" } });
  const copyButton = (id) => `li.totp[data-id=${id}] .totp__copy`;
  await p.page.click(copyButton("t1"));
  assert.equal((await calls(p.page, "copy_text")).length, 0, "the mask is never copied");

  await p.page.evaluate(() => { window.__host.state.fail = {}; });
  await p.page.clock.runFor(1_000);
  await p.page.click(copyButton("t1"));
  await p.page.click(copyButton("t2"));
  assert.deepEqual((await calls(p.page, "copy_text")).map((c) => c.args), [{ text: "123456" }, { text: "------" }]);
  const icon = () => p.page.$eval(copyButton("t1"), (b) => b.querySelector("path").getAttribute("d"));
  assert.equal(await icon(), "m4.5 12.5 5 5 10-11");
  await p.page.clock.runFor(1_500);
  assert.notEqual(await icon(), "m4.5 12.5 5 5 10-11");

  await patch(p.page, { fail: { copy_text: "e.copyFailed" } });
  await p.page.click(copyButton("t1"));
  assert.equal(await text(p.page, "#totp-err"), "Copie impossible");
  await finish(p);
});

test("deleting a code asks in place; cancel restores the row, confirm deletes it", { skip }, async () => {
  const p = await openTotpList({ totp: [{ id: "t1", label: "A", issuer: "" }, { id: "t2", label: "B", issuer: "" }] });
  const actions = (id) => p.page.$$eval(`li.totp[data-id=${id}] .totp__actions button`, (bs) => bs.map((b) => b.dataset.action));
  await p.page.click("li.totp[data-id=t1] .totp__del");
  assert.deepEqual(await actions("t1"), ["confirm-del-totp", "cancel-del-totp"]);
  assert.equal(await text(p.page, "li.totp[data-id=t1] .totp__confirm"), "Supprimer");
  await p.page.click("li.totp[data-id=t1] .totp__cancel");
  assert.deepEqual(await actions("t1"), ["copy-totp", "del-totp"]);
  assert.equal((await calls(p.page, "delete_totp")).length, 0);

  await p.page.click("li.totp[data-id=t1] .totp__del");
  await p.page.click("li.totp[data-id=t1] .totp__confirm");
  assert.deepEqual((await calls(p.page, "delete_totp")).map((c) => c.args), [{ id: "t1" }]);
  assert.deepEqual(await p.page.$$eval("li.totp", (lis) => lis.map((li) => li.dataset.id)), ["t2"]);

  // A failed deletion is reported after the redraw, which empties the line first.
  await patch(p.page, { fail: { delete_totp: "e.entryNotFound" } });
  await p.page.click("li.totp[data-id=t2] .totp__del");
  await p.page.click("li.totp[data-id=t2] .totp__confirm");
  assert.equal(await text(p.page, "#totp-err"), "Entrée introuvable");
  assert.deepEqual(await actions("t2"), ["copy-totp", "del-totp"]);
  await finish(p);
});

test("the lock button stops the codes, closes the add dialog and shows the unlock screen", { skip }, async () => {
  const p = await openTotpList({ totp: [{ id: "t1", label: "A", issuer: "" }], totpHasRecovery: true });
  await p.page.click("#totp-add-btn");
  await p.page.fill("#t-label", "half typed");
  const from = await mark(p.page);
  await p.page.evaluate(() => document.getElementById("totp-lock-btn").click());
  await p.page.waitForSelector("#screen-totp-unlock:not([hidden])");
  assert.deepEqual(await cmdsSince(p.page, from), ["lock_totp", "totp_has_recovery"]);
  assert.equal(await hidden(p.page, "totp-modal"), true);
  assert.equal(await p.page.inputValue("#t-label"), "");
  assert.equal(await p.page.isVisible("#totp-forgot-link"), true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), "totp-unlock-pw");
  await p.page.clock.runFor(5_000);
  assert.deepEqual(await cmdsSince(p.page, from), ["lock_totp", "totp_has_recovery"]);
  await finish(p);
});

test("a forgotten store password: the recovery key opens the store on its codes", { skip }, async () => {
  const p = await open({ state: { totpExists: true, totpHasRecovery: true, totp: [{ id: "t1", label: "Bank", issuer: "" }] } });
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp-unlock:not([hidden])");
  await p.page.click("#totp-forgot-link");
  await p.page.fill("#recover-code", "abcd efgh ijkl mnop qrst uvwx yz23 4567");
  await p.page.fill("#recover-new", "a new password");
  await p.page.fill("#recover-new2", "a new password");
  await p.page.press("#recover-new2", "Enter");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  assert.deepEqual((await calls(p.page, "unlock_totp_recovery")).map((c) => c.args), [{ recovery: "abcd efgh ijkl mnop qrst uvwx yz23 4567" }]);
  assert.deepEqual((await calls(p.page, "reset_totp_master_password")).map((c) => c.args), [{ new: "a new password" }]);
  assert.equal(await text(p.page, "[data-code-id=t1]"), "123 456");
  const polled = (await calls(p.page, "totp_codes")).length;
  await p.page.clock.runFor(1_000);
  assert.equal((await calls(p.page, "totp_codes")).length, polled + 1);
  await finish(p);
});

// What the add dialog sends for what is typed into its three fields.
const LINKS = [
  { secret: "  JBSW Y3DP  ", label: " Mail ", sent: { label: "Mail", issuer: "", secret: "JBSW Y3DP", digits: 6, period: 30 } },
  {
    secret: "otpauth://totp/ACME%20Co:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME&digits=8&period=60",
    sent: { label: "alice@example.com", issuer: "ACME", secret: "JBSWY3DPEHPK3PXP", digits: 8, period: 60 },
  },
  { secret: "OTPAUTH://TOTP/Bank?secret=ABC", sent: { label: "Bank", issuer: "", secret: "ABC", digits: 6, period: 30 } },
  { secret: "otpauth://totp/Shop:bob?secret=S&digits=10&period=0", sent: { label: "bob", issuer: "Shop", secret: "S", digits: 8, period: 5 } },
  { secret: "otpauth://totp/x?secret=S&digits=abc&period=400", sent: { label: "x", issuer: "", secret: "S", digits: 6, period: 300 } },
  { secret: "otpauth://totp/x?secret=S&digits=6.5&period=%2045%20", sent: { label: "x", issuer: "", secret: "S", digits: 7, period: 45 } },
  { secret: "otpauth://totp/x?secret=S&digits=0x7&digits=8&period=", sent: { label: "x", issuer: "", secret: "S", digits: 7, period: 30 } },
  { secret: "otpauth://totp/Org:me:work?issuer=&secret=S", sent: { label: "me:work", issuer: "Org", secret: "S", digits: 6, period: 30 } },
  { secret: "otpauth://totp/a+b%2Bc?secret=AB+CD&issuer=X+Y", sent: { label: "a+b+c", issuer: "X Y", secret: "AB CD", digits: 6, period: 30 } },
  {
    secret: "otpauth://totp/Path:acct?secret=S&issuer=Param", label: "Typed", issuer: "Mine",
    sent: { label: "Typed", issuer: "Mine", secret: "S", digits: 6, period: 30 },
  },
  { secret: "otpauth://totp/NoSecret", sent: { label: "NoSecret", issuer: "", secret: "otpauth://totp/NoSecret", digits: 6, period: 30 } },
  { secret: "otpauth://totp/E?secret=", sent: { label: "E", issuer: "", secret: "otpauth://totp/E?secret=", digits: 6, period: 30 } },
  { secret: "key otpauth://totp/x?secret=S", label: "L", sent: { label: "L", issuer: "", secret: "key otpauth://totp/x?secret=S", digits: 6, period: 30 } },
  { secret: "otpauth://totp/%E0%A4%A?secret=S", error: "Lien otpauth invalide." },
  { secret: "otpauth://[::1/x?secret=S", error: "Lien otpauth invalide." },
  { secret: "otpauth://totp?secret=S", error: "Le nom est requis." },
  { secret: "   ", label: "L", error: "La clé secrète est requise." },
  { secret: "", label: "", error: "Le nom est requis." },
];

test("the add dialog sends what its fields and otpauth links say", { skip }, async () => {
  const p = await openTotpList({ totp: [] });
  for (const c of LINKS) {
    await p.page.click("#totp-add-btn");
    assert.equal(await p.page.evaluate(() => document.activeElement.id), "t-label");
    await p.page.fill("#t-label", c.label ?? "");
    await p.page.fill("#t-issuer", c.issuer ?? "");
    await p.page.fill("#t-secret", c.secret);
    const before = (await calls(p.page, "add_totp")).length;
    await p.page.press("#t-secret", "Enter");
    const sent = (await calls(p.page, "add_totp")).slice(before).map((x) => x.args);
    if (c.error) {
      assert.deepEqual(sent, [], c.secret);
      assert.equal(await text(p.page, "#totp-modal-err"), c.error, c.secret);
      await p.page.click("#totp-cancel");
    } else {
      assert.deepEqual(sent, [{ input: c.sent }], c.secret);
      assert.equal(await hidden(p.page, "totp-modal"), true, c.secret);
    }
  }
  assert.equal(await p.page.$$eval("li.totp", (lis) => lis.length), LINKS.filter((c) => !c.error).length);
  await finish(p);
});

test("a refused code keeps the dialog open with its fields; a double click adds one code", { skip }, async () => {
  const p = await openTotpList({ totp: [], fail: { add_totp: "e.invalidSecret" } });
  await p.page.click("#totp-add-btn");
  await p.page.fill("#t-label", "Bank");
  await p.page.fill("#t-secret", "not base32!");
  await p.page.click("#totp-form button[type=submit]");
  assert.equal(await text(p.page, "#totp-modal-err"), "Clé secrète invalide (base32 attendu)");
  assert.equal(await hidden(p.page, "totp-modal"), false);
  assert.equal(await p.page.inputValue("#t-secret"), "not base32!");

  await patch(p.page, { fail: {}, hold: ["add_totp"] });
  await p.page.fill("#t-secret", "JBSWY3DP");
  await p.page.dblclick("#totp-form button[type=submit]");
  await p.page.press("#t-secret", "Enter");
  assert.equal(await p.page.isDisabled("#totp-form button[type=submit]"), true);
  await release(p.page, "add_totp");
  await p.page.waitForSelector("#totp-modal", { state: "hidden" });
  assert.equal((await calls(p.page, "add_totp")).length, 2, "one refused, one added");
  assert.equal(await p.page.$$eval("li.totp", (lis) => lis.length), 1);
  assert.equal(await p.page.isDisabled("#totp-form button[type=submit]"), false);
  await finish(p);
});

// ---- Health ----

// What the health dialog shows, piece by piece, and the shield's colour.
const healthView = (page) => page.evaluate(() => {
  const body = document.getElementById("health-body");
  const out = [];
  for (const el of body.children) {
    const cls = el.className;
    if (cls.startsWith("health__score")) out.push(`score ${el.classList[1]} ${el.textContent}`);
    else if (cls.startsWith("health__meter")) {
      const fill = el.firstElementChild;
      out.push(`meter ${fill.classList[1]} ${fill.style.width}`);
    } else if (cls.startsWith("health__sectionTitle")) out.push(`title ${el.classList[1]} ${el.textContent}`);
    else if (cls.startsWith("health__list")) {
      const names = [...el.children].map((b) => `${b.dataset.id}`).join(",");
      out.push(`${el.classList.contains("health__dupgroup") ? "group" : "list"} ${names}`);
    } else if (cls === "health__actions") out.push(`button ${el.firstElementChild.dataset.action} ${el.firstElementChild.textContent}`);
    else out.push(`${cls} ${el.textContent}`);
  }
  const btn = document.getElementById("health-btn").classList;
  out.push(`indicator ${btn.contains("is-good") ? "good" : btn.contains("is-bad") ? "bad" : "none"}`);
  return out;
});

const refs = (...ids) => ids.map((id) => ({ id, name: `Entry ${id}` }));
const many = (n) => Array.from({ length: n }, (_, i) => entry(`e${i + 1}`, `Entry e${i + 1}`));
const pwned = (counts) => Object.entries(counts).map(([id, count]) => ({ id, name: `Entry ${id}`, count }));

const HEALTH_CASES = [
  {
    name: "an empty vault is healthy once the leak check succeeded",
    state: { entries: [] },
    view: ["score is-good 100%0 comptes sains sur 0", "meter is-good 100%", "title is-good Mots de passe faibles · 0",
      "title is-good Mots de passe réutilisés · 0", "title is-good Mots de passe fuités · 0", "indicator good"],
  },
  {
    name: "4 healthy of 5 is 80 % and good; the shield is bad all the same",
    state: { entries: many(5), weak: refs("e2") },
    view: ["score is-good 80%4 comptes sains sur 5", "meter is-good 80%", "title is-bad Mots de passe faibles · 1", "list e2",
      "title is-good Mots de passe réutilisés · 0", "title is-good Mots de passe fuités · 0", "indicator bad"],
  },
  {
    name: "99 healthy of 200 is brought up to 50 % and warns",
    state: { entries: many(200), weak: refs(...many(101).map((e) => e.id)), pwned: pwned({ e1: 0 }) },
    view: (v) => v[0] === "score is-warn 50%99 comptes sains sur 200" && v[1] === "meter is-warn 50%",
  },
  {
    name: "one leaked of three gives 67 %",
    state: { entries: many(3), pwned: pwned({ e1: 0, e2: 12, e3: 0 }) },
    view: (v) => v[0] === "score is-warn 67%2 comptes sains sur 3" && v.includes("title is-bad Mots de passe fuités · 1")
      && v.includes("list e2") && v.includes("button health-replace-leaked Remplacer les 1 fuités"),
  },
  {
    name: "two reused groups of three, and one entry weak, reused and leaked counted once",
    state: { entries: many(8), weak: refs("e1"), dups: [refs("e1", "e2", "e3"), refs("e4", "e5", "e6")], pwned: pwned({ e1: 5, e7: 0 }) },
    view: ["score is-bad 25%2 comptes sains sur 8", "meter is-bad 25%", "title is-bad Mots de passe faibles · 1", "list e1",
      "title is-bad Mots de passe réutilisés · 2", "group e1,e2,e3", "group e4,e5,e6",
      "title is-bad Mots de passe fuités · 1", "list e1", "button health-replace-leaked Remplacer les 1 fuités", "indicator bad"],
  },
  {
    name: "with a renewal period the old passwords have their section",
    prefs: { pwRotateMonths: "3" },
    state: { entries: many(2), old: refs("e2") },
    view: ["score is-warn 50%1 comptes sains sur 2", "meter is-warn 50%", "title is-good Mots de passe faibles · 0",
      "title is-good Mots de passe réutilisés · 0", "title is-bad Mots de passe à renouveler · 1", "list e2",
      "title is-good Mots de passe fuités · 0", "indicator bad"],
    findOld: [{ months: 3 }],
  },
  {
    name: "a renewal period that is no number asks for no old passwords",
    prefs: { pwRotateMonths: "abc" },
    state: { entries: many(1), old: refs("e1") },
    view: (v) => !v.some((line) => line.includes("renouveler")) && v[0] === "score is-good 100%1 comptes sains sur 1",
    findOld: [],
  },
];

test("the health dialog scores the vault and lists each problem", { skip }, async () => {
  for (const c of HEALTH_CASES) {
    const p = await open({ state: { ...UNLOCKED, ...c.state }, prefs: c.prefs });
    await p.page.click("#health-btn");
    const view = await healthView(p.page);
    if (typeof c.view === "function") assert.ok(c.view(view), `${c.name}: ${view.join(" | ")}`);
    else assert.deepEqual(view, c.view, c.name);
    if (c.findOld) assert.deepEqual((await calls(p.page, "find_old")).map((x) => x.args), c.findOld, c.name);
    await finish(p);
  }
});

test("the leak check: counting, a failure with retry, and a failure of the first checks", { skip }, async () => {
  const p = await open({ state: { ...UNLOCKED, entries: many(2), pwned: pwned({ e1: 0, e2: 3 }), hold: ["check_all_pwned"] } });
  await p.page.click("#health-btn");
  const checking = await healthView(p.page);
  assert.ok(checking.includes("health__note Vérification des fuites en cours..."), checking.join(" | "));
  assert.ok(checking.includes("title is-good Mots de passe fuités · \u2026"), checking.join(" | "));
  assert.equal(checking.at(-1), "indicator none");

  await patch(p.page, { fail: { check_all_pwned: "e.hibpFailed" } });
  await release(p.page, "check_all_pwned");
  await p.page.waitForSelector("[data-action=health-check-leaks]");
  const failed = await healthView(p.page);
  assert.deepEqual(failed.slice(2), [
    "health__note Vérification des fuites impossible (hors ligne ?). Score hors fuites.",
    "title is-good Mots de passe faibles · 0", "title is-good Mots de passe réutilisés · 0",
    "title is-good Mots de passe fuités · -", "button health-check-leaks Réessayer", "indicator none",
  ]);

  await patch(p.page, { fail: {}, hold: [] });
  await p.page.click("[data-action=health-check-leaks]");
  const counted = await healthView(p.page);
  assert.ok(counted.includes("title is-bad Mots de passe fuités · 1") && counted.at(-1) === "indicator bad", counted.join(" | "));
  assert.equal((await calls(p.page, "check_all_pwned")).length, 2);

  // Closing keeps the colour; a failure of the first checks shows one line and checks no leaks.
  await p.page.click("#health-close-x");
  assert.equal(await hidden(p.page, "health-modal"), true);
  assert.equal((await healthView(p.page)).at(-1), "indicator bad");
  await patch(p.page, { fail: { find_duplicates: "e.locked" } });
  await p.page.click("#health-btn");
  assert.deepEqual(await healthView(p.page), ["error Coffre verrouillé", "indicator bad"]);
  assert.equal((await calls(p.page, "check_all_pwned")).length, 2);
  await finish(p);
});

test("replacing the leaked passwords regenerates each, reloads the vault and checks again", { skip }, async () => {
  const state = { ...UNLOCKED, entries: many(3), pwned: pwned({ e1: 2, e2: 0, e3: 7 }) };
  const p = await open({ state });
  await p.page.click("#health-btn");
  // Choosing an entry closes the dialog and selects it.
  await p.page.click(".health__item[data-id=e3]");
  assert.equal(await hidden(p.page, "health-modal"), true);
  assert.deepEqual((await calls(p.page, "reveal_password")).map((c) => c.args), [{ id: "e3" }]);

  await p.page.click("#health-btn");
  await patch(p.page, { hold: ["regenerate_password"] });
  const from = await mark(p.page);
  await p.page.click("[data-action=health-replace-leaked]");
  const button = "[data-action=health-replace-leaked]";
  assert.equal(await p.page.isDisabled(button), true);
  assert.equal(await text(p.page, button), "Remplacement...");
  await patch(p.page, { hold: [], pwned: pwned({ e1: 0, e2: 0, e3: 0 }) });
  await release(p.page, "regenerate_password");
  await p.page.waitForSelector(button, { state: "detached" });
  const sent = (await sentSince(p.page, from)).filter((c) => c.cmd !== "vault_level");
  assert.deepEqual(sent, [
    { cmd: "regenerate_password", args: { id: "e1" } },
    { cmd: "regenerate_password", args: { id: "e3" } },
    { cmd: "list_groups", args: {} },
    { cmd: "list_group_favorites", args: {} },
    { cmd: "list_entries", args: {} },
    { cmd: "reveal_password", args: { id: "e3" } },
    { cmd: "find_weak", args: {} },
    { cmd: "find_duplicates", args: {} },
  ]);
  const view = await healthView(p.page);
  assert.ok(view.includes("title is-good Mots de passe fuités · 0") && view.at(-1) === "indicator good", view.join(" | "));
  // The regenerations are changes: one sync push follows.
  await p.page.clock.runFor(1_500);
  assert.equal((await calls(p.page, "sync_now")).length, 1);
  await finish(p);

  const q = await open({ state: { ...state, fail: { regenerate_password: "e.entryNotFound" } } });
  await q.page.click("#health-btn");
  await q.page.click("[data-action=health-replace-leaked]");
  assert.equal(await text(q.page, "#vault-err"), "Entrée introuvable");
  assert.equal(await q.page.isDisabled("[data-action=health-replace-leaked]"), false);
  assert.equal(await text(q.page, "[data-action=health-replace-leaked]"), "Remplacer les 2 fuités");
  await finish(q);
});

test("a password's age for the detail pane follows the renewal period", { skip }, async () => {
  const p = await open({ state: {} });
  const now = Math.floor((T0 + 5_000) / 1000);
  const month = 2_592_000;
  const cases = [
    { months: "3", entry: { password_modified: now - 3 * month }, old: false },
    { months: "3", entry: { password_modified: now - 3 * month - 1 }, old: true },
    { months: "3", entry: { password_modified: 0, modified: now - 4 * month }, old: true },
    { months: "3", entry: { password_modified: 0, modified: 0 }, old: false },
    { months: "3", entry: { kind: "note", password_modified: now - 9 * month }, old: false },
    { months: " 6 months", entry: { password_modified: now - 7 * month }, old: true },
    { months: "0", entry: { password_modified: 1 }, old: false },
    { months: "-3", entry: { password_modified: 1 }, old: false },
    { months: "abc", entry: { password_modified: 1 }, old: false },
    { months: null, entry: { password_modified: 1 }, old: false },
  ];
  const got = await p.page.evaluate(async ({ cases, base }) => {
    const { isEntryPwOld } = await import("/src/pwage.js");
    return cases.map((c) => {
      if (c.months === null) localStorage.removeItem("pwRotateMonths");
      else localStorage.setItem("pwRotateMonths", c.months);
      return isEntryPwOld({ ...base, ...c.entry });
    });
  }, { cases, base: ENTRY });
  assert.deepEqual(got, cases.map((c) => c.old));
  await finish(p);
});

// ---- Settings ----

const OPENING = ["get_autostart", "app_version", "bridge_installed", "is_unlocked", "totp_is_unlocked"];

async function openSettings(p) {
  const from = await mark(p.page);
  await p.page.click("#open-settings-btn");
  return cmdsSince(p.page, from);
}

const settingsView = (page) => page.evaluate(() => ({
  section: [...document.querySelectorAll(".settings-section")].filter((s) => !s.hidden).map((s) => s.dataset.section),
  active: [...document.querySelectorAll(".settings-nav__item.is-active")].map((b) => b.dataset.section),
  vault: ["pw-settings-locked", "pw-settings-body"].filter((id) => !document.getElementById(id).hidden),
  totp: ["totp-settings-locked", "totp-settings-body"].filter((id) => !document.getElementById(id).hidden),
}));

test("the settings open on the section of the space shown, filled for the stores' lock states", { skip }, async () => {
  const locked = await open({ state: { exists: true } });
  assert.deepEqual(await openSettings(locked), OPENING);
  assert.deepEqual(await settingsView(locked.page), { section: ["vault"], active: ["vault"], vault: ["pw-settings-locked"], totp: ["totp-settings-locked"] });
  assert.equal(await text(locked.page, "#pw-settings-locked"), "Déverrouillez le coffre de mots de passe pour accéder à ces réglages.");
  await locked.page.click("#settings-close-x");
  await locked.page.click("#tab-totp");
  await locked.page.waitForSelector("#screen-totp-create:not([hidden])");
  await openSettings(locked);
  assert.deepEqual((await settingsView(locked.page)).section, ["totp"]);
  await finish(locked);

  const prefs = { idleSeconds: "abc", pwRotateMonths: "6" };
  const state = { ...UNLOCKED, ...TOTP_OPEN, hasRecovery: true, level: "fort", sync: { enabled: true, dir: "/mnt/share", device: "0123456789abcdef" } };
  const p = await open({ state, prefs });
  await p.page.evaluate(() => {
    const restore = document.getElementById("restore-btn");
    restore.dataset.confirm = "1";
    restore.classList.add("btn--danger");
    restore.textContent = "Confirmer";
    document.getElementById("backup-status").textContent = "stale";
  });
  assert.deepEqual(await openSettings(p), [...OPENING, "vault_level", "has_recovery", "vault_location", "sync_status", "has_totp_recovery"]);
  assert.deepEqual(await settingsView(p.page), { section: ["vault"], active: ["vault"], vault: ["pw-settings-body"], totp: ["totp-settings-body"] });
  const shown = await p.page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    return {
      idle: v("idle-select").value, rotate: v("pw-rotate").value, path: v("settings-vault-path").textContent,
      level: v("settings-level-name").textContent, version: v("update-current").textContent,
      sync: v("sync-state").textContent, syncPath: v("sync-path").textContent, syncRow: !v("sync-actions-row").hidden,
      syncButton: v("sync-enable-btn").textContent, recovery: v("recovery-state").textContent,
      restore: [v("restore-btn").textContent, v("restore-btn").dataset.confirm, v("restore-btn").classList.contains("btn--danger")],
      status: [v("backup-status").textContent, v("backup-status").className],
    };
  });
  assert.deepEqual(shown, {
    idle: "300", rotate: "6", path: "/home/u/.local/share/keldra/vault.keldra", level: "Fort", version: "Version actuelle 1.4.2",
    sync: "Activée · appareil 012345", syncPath: "/mnt/share", syncRow: true, syncButton: "Changer de dossier", recovery: fr("recovery.on"),
    restore: ["Restaurer", "", false], status: ["", "setting__value"],
  });

  // The section chosen last is not remembered.
  await p.page.click(".settings-nav__item[data-section=general]");
  assert.deepEqual((await settingsView(p.page)).section, ["general"]);
  await p.page.keyboard.press("Escape");
  assert.equal(await hidden(p.page, "settings-modal"), true);
  await openSettings(p);
  assert.deepEqual((await settingsView(p.page)).section, ["vault"]);

  // A path that cannot be read shows the failure in its place.
  await p.page.click("#settings-backdrop", { position: { x: 5, y: 5 } });
  await patch(p.page, { fail: { vault_location: "e.internal" } });
  await openSettings(p);
  assert.equal(await text(p.page, "#settings-vault-path"), "Erreur interne");
  await finish(p);
});

test("start at login asks for the other state and shows what the system reports", { skip }, async () => {
  const p = await open({ state: {} });
  await openSettings(p);
  const sw = () => p.page.evaluate(() => {
    const el = document.getElementById("autostart-switch");
    return `${el.getAttribute("aria-checked")} ${el.classList.contains("is-on")}`;
  });
  assert.equal(await sw(), "false false");
  await click(p.page, "autostart-switch");
  assert.equal(await sw(), "true true");
  await click(p.page, "autostart-switch");
  assert.equal(await sw(), "false false");
  assert.deepEqual((await calls(p.page, "set_autostart")).map((c) => c.args), [{ enabled: true }, { enabled: false }]);

  // The system refuses: the switch goes back to what it reports.
  await patch(p.page, { fail: { set_autostart: "e.internal" } });
  await click(p.page, "autostart-switch");
  assert.equal(await sw(), "false false");
  assert.equal(await text(p.page, "#settings-err"), "");
  assert.equal(await p.page.getAttribute("#autostart-switch", "aria-label"), fr("settings.autostart"));
  await finish(p);
});

test("the updates switch reads every value but \"0\" as on and flips it", { skip }, async () => {
  for (const [stored, on] of [[null, true], ["1", true], ["", true], ["yes", true], ["0", false]]) {
    const p = await openTools(chrome.browser, origin, { state: {}, prefs: stored === null ? {} : { "updates.on": stored } });
    await openSettings(p);
    assert.equal(await p.page.getAttribute("#updates-switch", "aria-checked"), String(on), `stored ${stored}`);
    if (stored === "1") {
      await click(p.page, "updates-switch");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("updates.on")), "0");
      assert.equal(await p.page.getAttribute("#updates-switch", "aria-checked"), "false");
      await click(p.page, "updates-switch");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("updates.on")), "1");
      assert.equal(await p.page.getAttribute("#updates-switch", "aria-checked"), "true");
    }
    await finish(p);
  }
});

test("choosing the auto-lock delay re-arms the idle lock at once", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  await openSettings(p);
  await p.page.click(".settings-nav__item[data-section=general]");
  const choose = (value) => p.page.selectOption("#idle-select", value);
  await choose("0");
  assert.equal(await p.page.evaluate(() => localStorage.getItem("idleSeconds")), "0");
  await p.page.clock.runFor(3_600_000);
  assert.equal((await calls(p.page, "lock_vault")).length, 0);
  await choose("30");
  await p.page.clock.runFor(29_000);
  assert.equal((await calls(p.page, "lock_vault")).length, 0);
  await p.page.clock.runFor(1_500);
  assert.equal((await calls(p.page, "lock_vault")).length, 1);
  await p.page.waitForSelector("#screen-unlock:not([hidden])");
  assert.equal(await hidden(p.page, "settings-modal"), true);
  await finish(p);
});

test("moving the vault shows the path in use, and a refusal leaves it", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  await openSettings(p);
  const before = await text(p.page, "#settings-vault-path");
  await patch(p.page, { fail: { change_vault_location: "e.vaultAtLocation" } });
  await click(p.page, "change-location-btn");
  assert.equal(await text(p.page, "#settings-err"), "Un coffre existe déjà à cet emplacement");
  assert.equal(await text(p.page, "#settings-vault-path"), before);

  // Cancelled: the same path comes back and the message goes.
  await patch(p.page, { fail: {} });
  await click(p.page, "change-location-btn");
  assert.equal(await text(p.page, "#settings-err"), "");
  assert.equal(await text(p.page, "#settings-vault-path"), before);

  await patch(p.page, { location: "/media/usb/Keldra/vault.keldra" });
  await click(p.page, "change-location-btn");
  assert.equal(await text(p.page, "#settings-vault-path"), "/media/usb/Keldra/vault.keldra");
  assert.equal((await calls(p.page, "change_vault_location")).length, 3);
  await finish(p);
});

// ---- Sync ----

const syncView = (page) => page.evaluate(() => {
  const v = (id) => document.getElementById(id);
  return [v("sync-state").textContent, v("sync-path").textContent, v("sync-actions-row").hidden ? "row hidden" : "row shown", v("sync-enable-btn").textContent];
});

test("sync is turned on, run and turned off from the Vault section", { skip }, async () => {
  const p = await open({ state: UNLOCKED });
  await openSettings(p);
  assert.deepEqual(await syncView(p.page), ["Désactivée", "", "row hidden", "Activer"]);

  // A folder of another vault: the message, and the rows as they were.
  await patch(p.page, { fail: { sync_enable: "e.syncForeign" } });
  await click(p.page, "sync-enable-btn");
  assert.equal(await text(p.page, "#settings-err"), fr("e.syncForeign"));
  assert.deepEqual(await syncView(p.page), ["Désactivée", "", "row hidden", "Activer"]);

  await patch(p.page, { fail: {}, sync: { enabled: true, dir: "/mnt/share", device: "fedcba9876543210" } });
  const from = await mark(p.page);
  await click(p.page, "sync-enable-btn");
  const sent = await cmdsSince(p.page, from);
  assert.deepEqual(sent.slice(0, 2), ["sync_enable", "sync_status"]);
  assert.ok(sent.includes("list_entries"), sent.join(" "));
  assert.equal(await text(p.page, "#settings-err"), "");
  assert.deepEqual(await syncView(p.page), ["Activée · appareil fedcba", "/mnt/share", "row shown", "Changer de dossier"]);

  // Sync now: the button waits with its loading caption; a pass redraws the list.
  await patch(p.page, { hold: ["sync_now"], entries: [entry("e1", "Mail"), entry("e2", "Bank")] });
  await click(p.page, "sync-now-btn");
  assert.equal(await p.page.isDisabled("#sync-now-btn"), true);
  assert.equal(await text(p.page, "#sync-now-btn"), "Synchronisation...");
  const beforePass = (await calls(p.page, "list_entries")).length;
  await release(p.page, "sync_now");
  await p.page.waitForFunction(() => !document.getElementById("sync-now-btn").disabled);
  assert.equal(await text(p.page, "#sync-now-btn"), "Synchroniser");
  assert.equal((await calls(p.page, "list_entries")).length, beforePass + 1);

  // A failed pass is reported; turning sync off keeps that message.
  await patch(p.page, { hold: [], fail: { sync_now: "e.internal" } });
  await click(p.page, "sync-now-btn");
  assert.equal(await text(p.page, "#settings-err"), "Erreur interne");
  assert.equal(await text(p.page, "#sync-now-btn"), "Synchroniser");
  await click(p.page, "sync-disable-btn");
  assert.deepEqual(await syncView(p.page), ["Désactivée", "", "row hidden", "Activer"]);
  assert.equal(await text(p.page, "#settings-err"), "Erreur interne");
  await finish(p);
});

test("the periodic pass every 180 s redraws the list only when the entries changed", { skip }, async () => {
  const p = await open({ state: { ...UNLOCKED, sync: { enabled: true, dir: "/s", device: "0123456789abcdef" } }, prefs: { idleSeconds: "0" } });
  const tick = async () => {
    const from = await mark(p.page);
    await p.page.clock.runFor(180_000);
    return cmdsSince(p.page, from);
  };
  const names = () => p.page.$$eval("#entry-list .entry__name", (els) => els.map((e) => e.textContent));
  assert.deepEqual(await tick(), ["sync_now", "list_entries"]);

  await patch(p.page, { entries: [entry("e1", "Mail", { favorite: true })], groups: ["Work"] });
  assert.deepEqual(await tick(), ["sync_now", "list_entries", "list_groups", "list_group_favorites"]);
  assert.deepEqual(await names(), ["Mail"]);
  assert.equal(await p.page.$$eval("#entry-list .group__name", (els) => els.map((e) => e.textContent).join()), "Favoris,Work");

  // While an entry is being edited the tick sends nothing; with sync off only the pass is asked.
  await p.page.evaluate(() => { document.getElementById("detail-edit").hidden = false; });
  assert.deepEqual(await tick(), []);
  await p.page.evaluate(() => { document.getElementById("detail-edit").hidden = true; });
  await patch(p.page, { sync: { enabled: false, dir: "", device: "0123456789abcdef" } });
  assert.deepEqual(await tick(), ["sync_now"]);
  await finish(p);
});

// ---- Browser integration ----

const browserView = (page) => page.evaluate(() => {
  const v = (id) => document.getElementById(id);
  return {
    state: v("browser-state").textContent,
    button: v("browser-toggle-btn").textContent,
    idRow: !v("browser-id-row").hidden,
    pairRow: !v("browser-pair-row").hidden,
    paired: v("browser-paired").children.length
      ? [...v("browser-paired").children].map((r) => `${r.className}: ${r.firstElementChild.textContent}| ${r.lastElementChild.textContent}`)
      : v("browser-paired").textContent,
    status: v("browser-status").textContent,
  };
});

test("the browser integration is installed with an id, lists and revokes paired browsers", { skip }, async () => {
  const nowS = Math.floor((T0 + 5_000) / 1000);
  const links = [
    { id: "L1", label: "<b>Chrome</b> at home", created: nowS - 7_200 },
    { id: "L2", label: "Edge", created: 0 },
  ];
  const p = await open({ state: { ...UNLOCKED, links } });
  await openSettings(p);
  await p.page.click(".settings-nav__item[data-section=general]");
  assert.deepEqual(await browserView(p.page), { state: "Désactivée", button: "Activer", idRow: true, pairRow: false, paired: "", status: "" });

  await p.page.fill("#browser-id", "   ");
  await click(p.page, "browser-toggle-btn");
  assert.equal(await text(p.page, "#browser-status"), "Collez d'abord l'identifiant de l'extension.");
  assert.equal((await calls(p.page, "bridge_install")).length, 0);

  for (const bad of ["abcdefghijklmnopabcdefghijklmno", "abcdefghijklmnopabcdefghijklmnopa", "abcdefghijklmnopabcdefghijklmnoq"]) {
    await p.page.fill("#browser-id", bad);
    await click(p.page, "browser-toggle-btn");
    assert.equal(await text(p.page, "#browser-status"), fr("e.badExtensionId"), bad);
  }
  const id = "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP";
  await p.page.fill("#browser-id", ` ${id} `);
  await click(p.page, "browser-toggle-btn");
  assert.deepEqual((await calls(p.page, "bridge_install")).at(-1).args, { extensionId: id });
  assert.deepEqual(await browserView(p.page), {
    state: "Activée", button: "Désactiver", idRow: false, pairRow: true, status: "",
    paired: ["browser-row: <b>Chrome</b> at home · il y a 2 h | Révoquer", "browser-row: Edge ·  | Révoquer"],
  });
  assert.equal(await p.page.$$eval("#browser-paired b", (els) => els.length), 0);

  await click(p.page, "browser-pair-btn");
  assert.equal(await text(p.page, "#browser-status"), fr("browser.pairOpen"));

  await p.page.click("#browser-paired .browser-row:first-child button");
  await p.page.click("#browser-paired .browser-row:first-child button");
  assert.deepEqual((await calls(p.page, "bridge_revoke")).map((c) => c.args), [{ id: "L1" }, { id: "L2" }]);
  assert.equal((await browserView(p.page)).paired, "Aucun navigateur appairé.");

  await click(p.page, "browser-toggle-btn");
  assert.equal((await calls(p.page, "bridge_uninstall")).length, 1);
  assert.deepEqual(await browserView(p.page), { state: "Désactivée", button: "Activer", idRow: true, pairRow: false, paired: "", status: "" });
  await finish(p);
});

test("the paired list gives way to the bridge's state: not serving, vault locked, a failure", { skip }, async () => {
  const cases = [
    { state: { bridge: true, serving: false, unlocked: true }, paired: fr("browser.notServing"), list: 0 },
    { state: { bridge: true, exists: true }, paired: "Déverrouillez le coffre pour voir et appairer vos navigateurs.", list: 1 },
    { state: { bridge: true, unlocked: true, fail: { bridge_list: "e.internal" } }, paired: "Erreur interne", list: 1 },
  ];
  for (const c of cases) {
    const p = await open({ state: c.state });
    await openSettings(p);
    assert.equal((await browserView(p.page)).paired, c.paired);
    assert.equal((await calls(p.page, "bridge_list")).length, c.list);
    await finish(p);
  }
  // Pairing needs no unlocked vault; a revoke refused on a locked vault says so.
  const p = await open({ state: { bridge: true, unlocked: true, links: [{ id: "L1", label: "Chrome", created: 1 }] } });
  await openSettings(p);
  await patch(p.page, { fail: { bridge_revoke: "e.locked" } });
  await p.page.click(".settings-nav__item[data-section=general]");
  await p.page.click("#browser-paired .browser-row button");
  assert.equal(await text(p.page, "#browser-status"), "Coffre verrouillé");
  await finish(p);
});

// ---- Backup, import, emergency sheet ----

const backupView = (page) => page.evaluate(() => {
  const line = document.getElementById("backup-status");
  const restore = document.getElementById("restore-btn");
  const tone = line.classList.contains("is-error") ? "error" : line.classList.contains("is-ok") ? "ok" : "plain";
  return [`${tone}: ${line.textContent}`, `${restore.textContent} ${restore.dataset.confirm || "-"} ${restore.classList.contains("btn--danger") ? "danger" : "plain"}`];
});

test("export reports a saved copy, nothing when cancelled, the error when refused", { skip }, async () => {
  const p = await open({ state: { ...UNLOCKED, hold: ["export_vault"] } });
  await openSettings(p);
  await click(p.page, "export-btn");
  assert.equal(await text(p.page, "#export-btn"), "Export...");
  assert.equal(await p.page.isDisabled("#export-btn"), true);
  await release(p.page, "export_vault");
  await p.page.waitForFunction(() => !document.getElementById("export-btn").disabled);
  assert.deepEqual(await backupView(p.page), ["ok: Sauvegarde chiffrée exportée.", "Restaurer - plain"]);

  await patch(p.page, { hold: [], answer: { export_vault: false } });
  await click(p.page, "export-btn");
  assert.deepEqual(await backupView(p.page), ["plain: ", "Restaurer - plain"]);
  assert.equal(await text(p.page, "#export-btn"), "Exporter");

  await patch(p.page, { fail: { export_vault: "e.copyFailed" } });
  await click(p.page, "export-btn");
  assert.deepEqual(await backupView(p.page), ["error: Copie impossible", "Restaurer - plain"]);
  await finish(p);
});

test("restore takes two clicks, and a restored vault is locked behind the unlock screen", { skip }, async () => {
  const p = await open({ state: { ...UNLOCKED, ...TOTP_OPEN, answer: { restore_vault: false } } });
  await p.page.click("#tab-totp");
  await p.page.waitForSelector("#screen-totp:not([hidden])");
  await openSettings(p);
  await p.page.click(".settings-nav__item[data-section=vault]");
  await click(p.page, "restore-btn");
  assert.deepEqual(await backupView(p.page), [`error: ${fr("backup.confirmRestore")}`, "Confirmer 1 danger"]);
  assert.equal((await calls(p.page, "restore_vault")).length, 0);

  // Cancelling the file dialog disarms the button and leaves the line empty.
  await click(p.page, "restore-btn");
  assert.equal((await calls(p.page, "restore_vault")).length, 1);
  assert.deepEqual(await backupView(p.page), ["plain: ", "Restaurer - plain"]);

  // Export clears the warning but the button stays armed; not a vault file: the error.
  await click(p.page, "restore-btn");
  await click(p.page, "export-btn");
  assert.deepEqual(await backupView(p.page), ["ok: Sauvegarde chiffrée exportée.", "Confirmer 1 danger"]);
  await patch(p.page, { answer: {}, fail: { restore_vault: "e.badBackup" } });
  await click(p.page, "restore-btn");
  assert.deepEqual(await backupView(p.page), ["error: Fichier de sauvegarde invalide", "Restaurer - plain"]);
  assert.deepEqual(await visibleScreen(p.page), ["screen-totp"]);

  await patch(p.page, { fail: {} });
  await click(p.page, "restore-btn");
  await click(p.page, "restore-btn");
  await p.page.waitForSelector("#screen-unlock:not([hidden])");
  assert.equal(await hidden(p.page, "settings-modal"), true);
  assert.deepEqual(await p.page.evaluate(() => [
    document.getElementById("tab-passwords").classList.contains("is-active"),
    document.getElementById("tab-totp").classList.contains("is-active"),
  ]), [true, false]);
  await finish(p);
});

test("a CSV import redraws the list and counts the entries; a cancelled one still pushes", { skip }, async () => {
  const p = await open({ state: { ...UNLOCKED, answer: { import_csv: 3 } } });
  await openSettings(p);
  const lists = (await calls(p.page, "list_entries")).length;
  await click(p.page, "import-csv-btn");
  assert.deepEqual((await backupView(p.page))[0], "ok: 3 entrée(s) importée(s).");
  assert.equal((await calls(p.page, "list_entries")).length, lists + 1);
  assert.equal(await text(p.page, "#import-csv-btn"), "Importer un CSV");

  await patch(p.page, { fail: { import_csv: "e.csvInvalid" } });
  await click(p.page, "import-csv-btn");
  assert.deepEqual((await backupView(p.page))[0], "error: CSV illisible ou colonnes non reconnues");

  await patch(p.page, { fail: {}, answer: { import_csv: 0 } });
  await p.page.clock.runFor(5_000);
  const syncs = (await calls(p.page, "sync_now")).length;
  await click(p.page, "import-csv-btn");
  assert.deepEqual((await backupView(p.page))[0], "plain: ");
  await p.page.clock.runFor(1_500);
  assert.equal((await calls(p.page, "sync_now")).length, syncs + 1);
  await finish(p);
});

test("the emergency sheet shows where the vault is and prints alone on the paper", { skip }, async () => {
  const p = await open({ state: { ...UNLOCKED, hasRecovery: true, location: "/home/u/<i>Keldra</i>/vault.keldra" } });
  await openSettings(p);
  await click(p.page, "emergency-btn");
  await p.page.waitForSelector("#emergency-modal:not([hidden])");
  assert.equal(await text(p.page, "#emergency-location"), "/home/u/<i>Keldra</i>/vault.keldra");
  assert.equal(await text(p.page, "#emergency-recovery"), "Clé de récupération : activée sur ce coffre.");
  await click(p.page, "emergency-print");
  assert.equal(await p.page.evaluate(() => window.__host.printed()), 1);
  assert.equal(await hidden(p.page, "emergency-modal"), false);

  await p.page.emulateMedia({ media: "print" });
  const layout = await p.page.evaluate(() => {
    const sheet = document.getElementById("emergency-sheet").getBoundingClientRect();
    const seen = (el) => getComputedStyle(el).visibility === "visible";
    return {
      sheet: [Math.round(sheet.left), Math.round(sheet.top), Math.round(sheet.width) === document.documentElement.clientWidth],
      others: ["titlebar-name", "emergency-print", "emergency-modal-title", "open-settings-btn"].map((id) => seen(document.getElementById(id))),
      inside: seen(document.getElementById("emergency-location")),
    };
  });
  assert.deepEqual(layout, { sheet: [0, 0, true], others: [false, false, false, false], inside: true });
  // For a look at the printed page: not committed, written beside the build.
  const shots = process.env.KELDRA_SCREENSHOTS;
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await p.page.screenshot({ path: `${shots}/emergency-print.png`, fullPage: true });
  }
  await p.page.emulateMedia({ media: "screen" });
  await p.page.click("#emergency-cancel");
  assert.equal(await hidden(p.page, "emergency-modal"), true);

  // Neither the path nor the key state can be read: the dialog opens all the same.
  await patch(p.page, { fail: { vault_location: "e.internal", vault_has_recovery: "e.internal" } });
  await click(p.page, "emergency-btn");
  assert.equal(await text(p.page, "#emergency-location"), "");
  assert.equal(await text(p.page, "#emergency-recovery"), "Clé de récupération : non configurée.");
  assert.equal(await hidden(p.page, "emergency-modal"), false);
  await finish(p);
});

// ---- Updates ----

test("a manual check finds a release, none, or fails; installing may fail and be retried", { skip }, async () => {
  const p = await open({ state: {} });
  await openSettings(p);
  await p.page.click(".settings-nav__item[data-section=general]");
  await patch(p.page, { hold: ["check_update"] });
  await click(p.page, "update-check-btn");
  assert.equal(await text(p.page, "#update-status"), "Vérification...");
  await patch(p.page, { hold: [] });
  await release(p.page, "check_update");
  assert.equal(await text(p.page, "#update-status"), "Vous avez la dernière version.");

  await patch(p.page, { fail: { check_update: "e.updateCheck" } });
  await click(p.page, "update-check-btn");
  assert.equal(await text(p.page, "#update-status"), "Échec de la vérification des mises à jour.");

  await patch(p.page, { fail: {}, update: { version: "2.0.0", notes: " \n\t " } });
  await click(p.page, "update-check-btn");
  await p.page.waitForSelector("#update-modal:not([hidden])");
  assert.equal(await text(p.page, "#update-status"), "");
  assert.equal(await text(p.page, "#update-desc"), "La version 2.0.0 est disponible.");
  assert.equal(await hidden(p.page, "update-notes"), true);
  assert.equal(await hidden(p.page, "settings-modal"), false, "the dialog opens over the settings");

  await patch(p.page, { hold: ["install_update"] });
  await click(p.page, "update-now");
  assert.equal(await p.page.isDisabled("#update-now"), true);
  assert.equal(await text(p.page, "#update-progress"), "Téléchargement et installation...");
  await release(p.page, "install_update");
  await p.page.waitForFunction(() => !document.getElementById("update-now").disabled);
  assert.equal(await text(p.page, "#update-progress"), "Échec de l’installation de la mise à jour.");
  await p.page.click("#update-later");
  assert.equal(await hidden(p.page, "update-modal"), true);
  await finish(p);
});

test("the check after start opens the dialog with its notes, and a failure there shows nothing", { skip }, async () => {
  const found = await openTools(chrome.browser, origin, { state: { update: { version: "2.1.0", notes: "  Faster sync.\nFixes.  " } } });
  await found.page.clock.runFor(2_500);
  await found.page.waitForSelector("#update-modal:not([hidden])");
  assert.equal(await text(found.page, "#update-notes"), "Faster sync.\nFixes.");
  assert.equal(await text(found.page, "#update-progress"), "");
  await finish(found);

  const failing = await openTools(chrome.browser, origin, { state: { fail: { check_update: "e.updateCheck" } } });
  await failing.page.clock.runFor(2_500);
  assert.equal((await calls(failing.page, "check_update")).length, 1);
  assert.equal(await hidden(failing.page, "update-modal"), true);
  assert.deepEqual(await failing.page.evaluate(() => [...document.querySelectorAll(".error, #update-status")]
    .map((e) => e.textContent).filter(Boolean)), []);
  await finish(failing);
});
