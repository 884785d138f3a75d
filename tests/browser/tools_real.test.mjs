// The authenticator, health, settings, sync, browser and backup screens
// against the real command layer served by the test host.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { mkdtempSync, rmSync, existsSync, readdirSync, readFileSync, copyFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { haveChromium, CHROMIUM, startServer, launch, visibleScreen } from "./harness.mjs";
import { haveTestHost, startHost, openOnHost } from "./real_host.mjs";
import { I18N } from "../../ui/i18n.js";

const skip = !haveChromium ? `Chromium not found at ${CHROMIUM}`
  : !haveTestHost ? "KELDRA_TEST_HOST does not name the test host: flows against it skipped" : false;
if (skip) console.log(`# ${skip}`);

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../fixtures");

let server;
let origin;
let chrome;
let root;
const hosts = [];

before(async () => {
  if (skip) return;
  ({ server, origin } = await startServer());
  chrome = await launch();
  root = mkdtempSync(path.join(tmpdir(), "keldra-ui-"));
});

after(async () => {
  for (const h of hosts) await h.quit();
  await chrome?.close();
  server?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

let folders = 0;
async function host(args) {
  const dataHome = path.join(root, `data${++folders}`);
  const h = await startHost(dataHome, args);
  h.dataHome = dataHome;
  hosts.push(h);
  return h;
}

async function finish({ page, context, errors }) {
  assert.deepEqual(errors, [], "page errors");
  await context.close();
}

const fr = (key) => I18N[key].fr;
const text = (page, selector) => page.textContent(selector);
// The texts below come with a command's answer: wait for them (a loaded
// machine answers late), then compare, so a wrong text still shows as such.
async function shows(page, selector, expected) {
  await page
    .waitForFunction(([s, e]) => document.querySelector(s)?.textContent === e, [selector, expected], { timeout: 30_000 })
    .catch(() => {});
  assert.equal(await text(page, selector), expected);
}
const click = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);

function base32(text) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const ch of text.replace(/[\s=-]/g, "").toUpperCase()) bits += alphabet.indexOf(ch).toString(2).padStart(5, "0");
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(Number.parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

// RFC 6238 with HMAC-SHA1.
function totp(secret, unixSeconds, digits = 6, period = 30) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(unixSeconds / period)));
  const mac = createHmac("sha1", base32(secret)).update(counter).digest();
  const at = mac[mac.length - 1] & 0x0f;
  const n = (mac.readUInt32BE(at) & 0x7fffffff) % 10 ** digits;
  return String(n).padStart(digits, "0");
}

// The codes of every period that overlaps [from, to].
function codesBetween({ key, digits, period }, from, to) {
  const codes = [];
  for (let t = from; t < to + period; t += period) codes.push(totp(key, Math.min(t, to), digits, period));
  return codes;
}

// Polls an async condition until it holds; the test's own timeout bounds it.
async function until(cond) {
  while (!(await cond())) await new Promise((r) => setTimeout(r, 50));
}

test("the authenticator on the real store: create, add from links, codes, copy, delete, lock", { skip }, async () => {
  const h = await host();
  const p = await openOnHost(chrome.browser, origin, h);
  const { page } = p;
  await page.click("#tab-totp");
  await page.waitForSelector("#screen-totp-create:not([hidden])");
  await page.fill("#totp-create-pw", "correct horse");
  await page.fill("#totp-create-pw2", "correct horse");
  await page.click("#totp-create-btn");
  await page.waitForSelector("#screen-totp:not([hidden])");
  assert.ok(readdirSync(h.dataHome, { recursive: true }).some((f) => String(f).endsWith("totp.keldra")));

  const links = [
    { secret: "otpauth://totp/ACME:alice?secret=JBSWY3DPEHPK3PXP&issuer=ACME", key: "JBSWY3DPEHPK3PXP", digits: 6, period: 30 },
    { secret: "otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ&digits=8&period=60", key: "GEZDGNBVGY3TQOJQ", digits: 8, period: 60 },
    { label: "Plain", secret: "MFRG GZDF MZTW Q2LK", key: "MFRGGZDFMZTWQ2LK", digits: 6, period: 30 },
  ];
  for (const l of links) {
    await page.click("#totp-add-btn");
    await page.fill("#t-label", l.label ?? "");
    await page.fill("#t-secret", l.secret);
    await page.press("#t-secret", "Enter");
    await page.waitForSelector("#totp-modal", { state: "hidden" });
  }
  await page.waitForFunction((n) => document.querySelectorAll("li.totp").length === n, links.length);
  const rows = await page.$$eval("li.totp", (lis) => lis.map((li) => [li.querySelector(".totp__label").textContent,
    li.querySelector(".totp__issuer")?.textContent ?? ""]));
  assert.deepEqual(rows, [["alice", "ACME"], ["Bank", ""], ["Plain", ""]]);

  // The codes on screen are RFC 6238's for the secrets sent.
  const ids = await page.$$eval("li.totp", (lis) => lis.map((li) => li.dataset.id));
  for (const [i, l] of links.entries()) {
    const before = Date.now() / 1000;
    const codeSel = `[data-code-id="${ids[i]}"]`;
    await page.waitForFunction((sel) => /^[0-9 ]+$/.test(document.querySelector(sel)?.textContent ?? ""), codeSel);
    const shown = (await page.textContent(codeSel)).replace(/\s/g, "");
    const after = Date.now() / 1000;
    // The text on screen comes from the last poll that answered, which a busy
    // machine can hold back: any period from one before the look to its end.
    const expected = codesBetween(l, before - l.period, after);
    assert.ok(expected.includes(shown), `${l.secret}: ${shown} not in ${expected}`);
    assert.equal(await page.getAttribute(`[data-ring="${ids[i]}"]`, "data-period"), String(l.period));
  }

  // Copy puts the code on the clipboard; a bad key is refused by the store.
  // The copy is the code on screen at the click: taken from a poll that may
  // be a period old, so any period from one before the click to the copy.
  const clicked = Date.now() / 1000;
  await page.click(`li.totp[data-id="${ids[0]}"] .totp__copy`);
  let copied = "";
  await until(async () => (copied = (await h.clipboard()).text ?? "") !== "");
  const valid = codesBetween(links[0], clicked - links[0].period, Date.now() / 1000);
  assert.ok(valid.includes(copied), `${copied} not in ${valid}`);
  await page.click("#totp-add-btn");
  await page.fill("#t-label", "Bad");
  await page.fill("#t-secret", "otpauth://totp/NoSecret");
  await page.press("#t-secret", "Enter");
  await shows(page, "#totp-modal-err", "Clé secrète invalide (base32 attendu)");
  await page.click("#totp-cancel");

  await page.click(`li.totp[data-id="${ids[1]}"] .totp__del`);
  await page.click(`li.totp[data-id="${ids[1]}"] .totp__confirm`);
  await page.waitForFunction((id) => !document.querySelector(`li.totp[data-id="${id}"]`), ids[1]);
  assert.equal((await h.invoke("list_totp")).length, 2);

  await click(page, "totp-lock-btn");
  await page.waitForSelector("#screen-totp-unlock:not([hidden])");
  assert.equal(await h.invoke("totp_is_unlocked"), false);
  await page.fill("#totp-unlock-pw", "correct horse");
  await page.press("#totp-unlock-pw", "Enter");
  await page.waitForSelector("#screen-totp:not([hidden])");
  assert.equal(await page.$$eval("li.totp", (lis) => lis.length), 2);
  await finish(p);
});

// Opens the settings and waits until the opening has filled them.
async function openSettings(page) {
  await page.click("#open-settings-btn");
  await page.waitForFunction(() => !document.querySelector(".settings-nav__item[data-section=general]").classList.contains("is-active")
    && document.getElementById("browser-toggle-btn").textContent !== "");
}

const LOGIN = { username: "", url: "", note: "", group: "", kind: "login", fields: [], autofill: false };

// A host with a vault holding the given entries, and the page on its vault screen.
async function openVault(entries = [], options = {}) {
  const h = await host(options.args);
  await h.invoke("create_vault", { masterPassword: "correct horse", level: "normal", withRecovery: false });
  for (const e of entries) await h.invoke("add_entry", { input: { ...LOGIN, ...e } });
  await h.invoke("lock_vault");
  const p = await openOnHost(chrome.browser, origin, h, options);
  await p.page.fill("#unlock-pw", "correct horse");
  await p.page.press("#unlock-pw", "Enter");
  await p.page.waitForSelector("#screen-vault:not([hidden])");
  return { h, p, page: p.page };
}

test("start at login on the real back end is asked for and read back", { skip }, async () => {
  const { h, p, page } = await openVault([{ name: "Mail", password: "pw-mail-1" }]);
  await openSettings(page);
  await page.click(".settings-nav__item[data-section=general]");
  assert.equal(await page.getAttribute("#autostart-switch", "aria-checked"), "false");
  await click(page, "autostart-switch");
  await page.waitForFunction(() => document.getElementById("autostart-switch").getAttribute("aria-checked") === "true");
  assert.equal(await h.invoke("get_autostart"), true);
  await click(page, "autostart-switch");
  await page.waitForFunction(() => document.getElementById("autostart-switch").getAttribute("aria-checked") === "false");
  assert.equal(await h.invoke("get_autostart"), false);
  await shows(page, "#update-current", `Version actuelle ${await h.invoke("app_version")}`);
  await finish(p);
});

test("the vault moved, exported, restored and fed a CSV export on the real back end", { skip }, async () => {
  const { h, p, page } = await openVault([{ name: "Mail", password: "pw-mail-1" }]);
  await openSettings(page);
  const firstPath = await text(page, "#settings-vault-path");
  assert.ok(firstPath.endsWith("vault.keldra") && existsSync(firstPath), firstPath);


  // The vault moves into the chosen folder; the open vault stays open.
  const elsewhere = path.join(root, "moved");
  mkdirSync(elsewhere);
  await h.dialogs([elsewhere]);
  await click(page, "change-location-btn");
  const moved = path.join(elsewhere, "Keldra", "vault.keldra");
  await page.waitForFunction((want) => document.getElementById("settings-vault-path").textContent === want, moved);
  assert.ok(existsSync(moved) && !existsSync(firstPath));
  assert.equal(await h.invoke("is_unlocked"), true);

  // Export, a change, then the restore brings the exported vault back.
  const copy = path.join(root, "backup.keldra");
  await h.dialogs([copy]);
  await click(page, "export-btn");
  await page.waitForFunction(() => document.getElementById("backup-status").classList.contains("is-ok"));
  await shows(page, "#backup-status", "Sauvegarde chiffrée exportée.");
  assert.ok(existsSync(copy));

  // A CSV export of a real manager's layout: three entries.
  const csv = path.join(root, "chrome.csv");
  copyFileSync(path.join(FIXTURES, "csv", "chrome.csv"), csv);
  await h.dialogs([csv]);
  await click(page, "import-csv-btn");
  await page.waitForFunction(() => document.getElementById("backup-status").textContent.includes("import"));
  await shows(page, "#backup-status", "3 entrée(s) importée(s).");
  assert.equal((await h.invoke("list_entries")).length, 4);
  await page.waitForFunction(() => document.querySelectorAll("#entry-list .entry").length === 4);

  await h.dialogs([copy]);
  await click(page, "restore-btn");
  await shows(page, "#restore-btn", "Confirmer");
  await click(page, "restore-btn");
  await page.waitForSelector("#screen-unlock:not([hidden])");
  assert.equal(await page.evaluate(() => document.getElementById("settings-modal").hidden), true);
  await page.fill("#unlock-pw", "correct horse");
  await page.press("#unlock-pw", "Enter");
  await page.waitForSelector("#screen-vault:not([hidden])");
  assert.deepEqual(await page.$$eval("#entry-list .entry__name", (els) => els.map((e) => e.textContent)), ["Mail"]);

  // A file that is no vault: the error, and the vault stays open.
  await openSettings(page);
  await h.dialogs([csv]);
  await click(page, "restore-btn");
  await click(page, "restore-btn");
  await page.waitForFunction(() => document.getElementById("backup-status").classList.contains("is-error"));
  await shows(page, "#backup-status", "Fichier de sauvegarde invalide");
  assert.equal(await h.invoke("is_unlocked"), true);
  await finish(p);
});

test("sync on the real back end: a folder enabled, a change pushed, a second device joining", { skip }, async () => {
  const { h, p, page } = await openVault([{ name: "Mail", password: "pw-mail-1" }]);
  const share = path.join(root, "share");
  mkdirSync(share);
  await openSettings(page);
  await shows(page, "#sync-state", "Désactivée");
  await h.dialogs([share]);
  await click(page, "sync-enable-btn");
  await page.waitForFunction(() => !document.getElementById("sync-actions-row").hidden);
  const status = await h.invoke("sync_status");
  await shows(page, "#sync-state", `Activée · appareil ${status.device.slice(0, 6)}`);
  await shows(page, "#sync-path", share);
  assert.ok(existsSync(path.join(share, "sync.seed")));

  // An import is a change: its push reaches the folder 1.5 s later.
  const csv = path.join(root, "sync-import.csv");
  copyFileSync(path.join(FIXTURES, "csv", "chrome.csv"), csv);
  // A temp file can be renamed between the listing and the read: it is skipped.
  const sizeOf = (f) => {
    try {
      return readFileSync(path.join(share, f)).length;
    } catch (e) {
      if (e.code === "ENOENT") return null;
      throw e;
    }
  };
  const files = () => readdirSync(share).map((f) => `${f}:${sizeOf(f)}`).filter((s) => !s.endsWith(":null")).sort().join();
  const before = files();
  await h.dialogs([csv]);
  await click(page, "import-csv-btn");
  await page.waitForFunction(() => document.getElementById("backup-status").classList.contains("is-ok"));
  await until(async () => files() !== before);

  // A second data folder joins through the same folder and sees the four entries.
  const second = await host();
  const q = await openOnHost(chrome.browser, origin, second);
  await q.page.waitForSelector("#screen-create:not([hidden])");
  await q.page.fill("#create-pw", "correct horse");
  await second.dialogs([share]);
  await q.page.click("#join-btn");
  await q.page.waitForSelector("#screen-vault:not([hidden])");
  assert.equal((await second.invoke("list_entries")).length, 4);
  await q.page.waitForFunction(() => document.querySelectorAll("#entry-list .entry").length === 4);

  // Sync now on the first device; turning sync off clears the folder setting.
  await click(page, "sync-now-btn");
  await page.waitForFunction(() => !document.getElementById("sync-now-btn").disabled);
  await click(page, "sync-disable-btn");
  await page.waitForFunction(() => document.getElementById("sync-actions-row").hidden);
  assert.equal((await h.invoke("sync_status")).enabled, false);
  await finish(q);
  await finish(p);
});

test("browser integration on the real back end: installed with an id, paired, revoked", { skip }, async () => {
  const { h, p, page } = await openVault();
  await openSettings(page);
  await page.click(".settings-nav__item[data-section=general]");
  await shows(page, "#browser-state", "Désactivée");
  await page.fill("#browser-id", "abcdefghijklmnopabcdefghijklmnoz");
  await click(page, "browser-toggle-btn");
  await page.waitForFunction(() => document.getElementById("browser-status").textContent !== "");
  await shows(page, "#browser-status", "Identifiant d'extension invalide : 32 lettres entre a et p, sans espace.");

  const id = "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP";
  await page.fill("#browser-id", id);
  await click(page, "browser-toggle-btn");
  await page.waitForFunction(() => document.getElementById("browser-state").textContent === "Activée");
  const manifests = readdirSync(h.dataHome, { recursive: true }).map(String).filter((f) => f.endsWith(".json") && f.includes("NativeMessagingHosts"));
  assert.ok(manifests.length >= 2, manifests.join());
  for (const m of manifests) {
    const manifest = JSON.parse(readFileSync(path.join(h.dataHome, m), "utf8"));
    assert.deepEqual(manifest.allowed_origins, [`chrome-extension://${id.toLowerCase()}/`]);
    assert.equal(manifest.type, "stdio");
  }
  await page.waitForFunction(() => document.getElementById("browser-paired").textContent !== "");
  const paired = await text(page, "#browser-paired");
  assert.ok([fr("browser.none"), fr("browser.notServing")].includes(paired), paired);

  await click(page, "browser-pair-btn");
  await page.waitForFunction(() => document.getElementById("browser-status").textContent !== "");
  await shows(page, "#browser-status", fr("browser.pairOpen"));

  await click(page, "browser-toggle-btn");
  await page.waitForFunction(() => document.getElementById("browser-state").textContent === "Désactivée");
  assert.deepEqual(readdirSync(h.dataHome, { recursive: true }).map(String).filter((f) => f.includes("NativeMessagingHosts") && f.endsWith(".json")), []);
  await finish(p);
});

test("a manual update check that cannot reach its endpoint says so", { skip }, async () => {
  const h = await host(["--update-endpoint", "https://127.0.0.1:1/keldra/latest.json"]);
  const p = await openOnHost(chrome.browser, origin, h);
  await openSettings(p.page);
  await p.page.click(".settings-nav__item[data-section=general]");
  await click(p.page, "update-check-btn");
  await p.page.waitForFunction(() => document.getElementById("update-status").textContent !== "Vérification...");
  assert.equal(await text(p.page, "#update-status"), "Échec de la vérification des mises à jour.");
  assert.equal(await p.page.evaluate(() => document.getElementById("update-modal").hidden), true);
  await finish(p);
});
