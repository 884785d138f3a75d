// The text table and the language machinery, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
const read = (name) => readFileSync(path.join(UI, name), "utf8");

// localStorage and navigator as the machinery sees them; set per case.
const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};
let systemLang = "fr-FR";
Object.defineProperty(globalThis, "navigator", { configurable: true, get: () => ({ language: systemLang }) });

const { I18N } = await import(path.join(UI, "i18n.js"));
const lang = await import(path.join(UI, "lang.js"));

const LANGS = ["fr", "en", "es", "de", "it", "pt"];

// Every key the page's texts are made of, by group.
const SPEC_KEYS = {
  tab: "passwords totp",
  title: "minimize maximize close checkLeaks duplicates settings lock actions health favorite unfavorite",
  create: "title hint button",
  unlock: "title button forgot",
  gauge: "label",
  security: "level",
  level: "normal fort parano normalDesc fortDesc paranoDesc title note",
  ph: "master confirm search name username password url note groupName totpMaster totpLabel totpIssuer totpSecret currentPw newPw confirmNew recovery",
  btn: "add addGroup edit save cancel generate confirm addSimple rename delete copy",
  empty: "entries totp",
  settings: "title language theme master masterTotp vaultShort emergency backup import pwRotate autolock location browser sync recovery general vaultSection totpSection lockedVault lockedTotp autostart updates",
  health: "title analyzing healthy leaksExcluded weak reused leaks old checkLeaks checkingLeaks leaksFailed retry replaceLeaked",
  emergency: "open title docTitle subtitle what locationLabel recoverTitle step1 step2 step3 recoveryOn recoveryOff fillTitle masterLabel recoveryLabel dateLabel print",
  backup: "export restore importCsv exporting exported importing imported confirmRestore",
  detail: "pwOld select noName identifiant password strength note lastChange unknown checkLeaks replaceGen",
  fav: "title",
  group: "pin unpin none newTitle renameTitle",
  entry: "autofill autofillHint typeLogin typeNote addField fieldLabel fieldValue fieldSecret newTitle editTitle",
  browser: "hint idPh on off enable disable pairLabel pair pairOpen noId unlockFirst notServing none revoke",
  e: "badExtensionId joinExists joinNoSeed syncForeign alreadyExists notFound locked wrongPassword entryNotFound groupExists groupNameEmpty corrupt internal invalidSecret totpExists totpNotFound totpLocked totpCorrupt copyFailed hibpFailed hibpUnreadable genFailed vaultAtLocation genCharset genLength badBackup csvInvalid csvEmpty csvTooLarge noRecovery updateCheck updateInstall updateNone",
  sync: "enable change disable folder now syncing off onDevice",
  join: "button joining needPw",
  theme: "light dark",
  idle: "30s 1m 5m 15m never",
  totpCreate: "title hint button",
  totpUnlock: "title",
  gen: "length chars phrase words separator",
  totp: "newTitle note",
  pwned: "title checking nothing safeOne safeMany toChange replaceSel replacing replaced leaks",
  password: "title titleTotp",
  strength: "0 1 2 3",
  time: "now min hour day month yearOne yearMany",
  leak: "checking none seenOne seenMany",
  dup: "searching none foundOne foundMany",
  val: "min8 mismatch nameRequired groupRequired masterRequired secretRequired otpauthInvalid",
  load: "creating unlocking reencrypting generating recovering",
  recovery: "opt optHint title warn copy copied done on off setup disable confirmDisable reset renew never every1m every3m every6m every1y",
  recover: "title titleTotp hint button",
  tray: "show quit",
  autostart: "on off",
  update: "current checkLabel check checking upToDate title available now later installing",
  rotate: "title hint now later",
};
const specKeys = Object.entries(SPEC_KEYS).flatMap(([g, names]) => names.split(" ").map((n) => `${g}.${n}`));
// Accessible names of built icon buttons that the table had no text for.
const ADDED_KEYS = ["title.groupActions", "title.copyUsername", "title.revealPassword", "title.copyCode"];

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test("the table holds exactly the page's keys, each with six non-empty texts", () => {
  assert.equal(specKeys.length, 306);
  assert.equal(Object.keys(SPEC_KEYS).length, 42);
  assert.deepEqual(Object.keys(I18N).sort(), [...specKeys, ...ADDED_KEYS].sort());
  for (const [key, record] of Object.entries(I18N)) {
    assert.match(key, /^[a-z][A-Za-z0-9]*\.[A-Za-z0-9]+$/, key);
    assert.deepEqual(Object.keys(record), LANGS, key);
    for (const code of LANGS) {
      assert.equal(typeof record[code], "string", `${key} ${code}`);
      assert.notEqual(record[code].trim(), "", `${key} ${code}`);
      assert.doesNotMatch(record[code], /[<>]/, `${key} ${code} holds markup`);
    }
  }
});

test("every language of a key holds the same placeholders", () => {
  const withVars = [];
  for (const [key, record] of Object.entries(I18N)) {
    const expected = placeholders(record.fr);
    if (expected.length) withVars.push(key);
    for (const code of LANGS) assert.deepEqual(placeholders(record[code]), expected, `${key} ${code}`);
  }
  for (const key of ["health.healthy", "sync.onDevice", "detail.lastChange", "time.month", "update.current", "pwned.toChange"]) {
    assert.ok(withVars.includes(key), key);
  }
  assert.deepEqual(placeholders(I18N["pwned.toChange"].en), ["n", "total"]);
});

test("texts quoted for the system stand as given", () => {
  const cases = [
    ["e.wrongPassword", "Mot de passe incorrect", "Incorrect password"],
    ["e.updateInstall", "Échec de l’installation de la mise à jour.", "Update installation failed."],
    ["val.min8", "Au moins 8 caractères.", "At least 8 characters."],
    ["detail.lastChange", "Dernier changement : {v}", "Last change: {v}"],
    ["tray.show", "Ouvrir Keldra", "Open Keldra"],
    ["load.unlocking", "Déverrouillage...", "Unlocking..."],
    ["browser.pairOpen", "Mode appairage ouvert 60 secondes. Cliquez « Appairer » dans l'extension.", 'Pairing mode open for 60 seconds. Click "Pair" in the extension.'],
    ["e.syncForeign", "Ce dossier appartient déjà à un autre coffre. Sur un nouvel appareil, utilisez « Rejoindre un appareil » ; sinon choisissez un dossier vide.", 'This folder already belongs to another vault. On a new device, use "Join a device"; otherwise choose an empty folder.'],
  ];
  for (const [key, fr, en] of cases) {
    assert.equal(I18N[key].fr, fr, key);
    assert.equal(I18N[key].en, en, key);
  }
  for (const key of ["tray.show", "emergency.what", "emergency.step1", "browser.hint", "browser.notServing"]) {
    for (const code of LANGS) assert.match(I18N[key][code], /Keldra/, `${key} ${code}`);
  }
  for (const code of LANGS) assert.equal(I18N["tab.totp"][code], "Authenticator");
  // The start-at-login switch speaks of the session, not of another system.
  for (const code of LANGS) assert.doesNotMatch(I18N["settings.autostart"][code], /Windows/);
});

test("French texts put a space before : ? ! ; and use guillemets", () => {
  for (const [key, record] of Object.entries(I18N)) {
    const text = record.fr.replaceAll("://", "");
    for (const m of text.matchAll(/[:?!;]/g)) {
      assert.equal(text[m.index - 1], " ", `${key}: "${record.fr}"`);
    }
    assert.doesNotMatch(record.fr, /"/, key);
  }
});

// Keys the page reads: its bindings, literal keys in t() calls, keys built from a value.
function keysUsed() {
  const html = read("index.html");
  const fromHtml = [...html.matchAll(/data-i18n(?:-ph|-title)?="([^"]+)"/g)].map((m) => m[1]);
  // Every module of the page: screens live in their own files.
  const scripts = readdirSync(UI).filter((f) => f.endsWith(".js")).map(read).join("\n");
  const fromScripts = [...scripts.matchAll(/\bt\(\s*"([^"]+)"/g)].map((m) => m[1]);
  const ternaries = [...scripts.matchAll(/\?\s*"([a-zA-Z]+\.[a-zA-Z0-9]+)"\s*:\s*"([a-zA-Z]+\.[a-zA-Z0-9]+)"/g)].flatMap((m) => [m[1], m[2]]);
  const built = ["0", "1", "2", "3"].map((s) => `strength.${s}`)
    .concat(["normal", "fort", "parano"].flatMap((l) => [`level.${l}`, `level.${l}Desc`]));
  return { fromHtml, fromScripts: [...fromScripts, ...ternaries], built };
}

test("every key the page reads exists", () => {
  const { fromHtml, fromScripts, built } = keysUsed();
  assert.ok(fromHtml.length > 150 && fromScripts.length > 10);
  for (const key of [...fromHtml, ...fromScripts, ...built]) assert.ok(Object.hasOwn(I18N, key), key);
});

test("index.html reads in French before the script runs, and holds no inline style or script", () => {
  const html = read("index.html");
  const decode = (s) => s.replaceAll("&quot;", '"').replaceAll("&lt;", "<").replaceAll("&gt;", ">").replaceAll("&amp;", "&");
  for (const m of html.matchAll(/<[a-z0-9]+\b[^>]*\bdata-i18n="([^"]+)"[^>]*>([^<]*)</g)) {
    assert.equal(decode(m[2]), I18N[m[1]].fr, m[1]);
  }
  for (const m of html.matchAll(/<[^>]*\bdata-i18n-ph="([^"]+)"[^>]*>/g)) {
    assert.match(m[0], new RegExp(`placeholder="${I18N[m[1]].fr.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"`), m[1]);
  }
  assert.doesNotMatch(html, /\sstyle=/i);
  assert.doesNotMatch(html, /<style/i);
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)/i);
  assert.doesNotMatch(html, /\son[a-z]+=/i, "inline event handler");
});

test("t looks up, falls back and fills placeholders", () => {
  lang.useLang("en");
  const cases = [
    [["unlock.button"], "Unlock"],
    [["no.such"], "no.such"],
    [["update.current", { v: "0.58.57" }], "Current version 0.58.57"],
    [["update.current"], "Current version {v}"],
    [["health.healthy", { total: 5, n: 4, extra: 1 }], "4 healthy accounts out of 5"],
    [["sync.onDevice", { id: "{n}" }], "On · device {n}"],
  ];
  for (const [args, expected] of cases) assert.equal(lang.t(...args), expected, args[0]);
  assert.equal(lang.errText("e.locked"), "Vault locked");
  assert.equal(lang.errText("Command nope not found"), "Command nope not found");
  assert.equal(lang.errText("e.unknownCode"), "e.unknownCode");
  assert.equal(lang.levelName("bogus"), "Normal");
  assert.equal(lang.levelName("parano"), "Paranoid");
  assert.equal(lang.levelDesc("fort"), "Reinforced derivation, slightly slower unlock.");
  assert.equal(lang.t("__proto__"), "__proto__");
});

test("the starting language: stored choice, else the system's, else French; nothing stored", () => {
  const cases = [
    { stored: null, system: "pt-BR", want: "pt" },
    { stored: null, system: "de-AT", want: "de" },
    { stored: null, system: "EN-us", want: "en" },
    { stored: null, system: "ja-JP", want: "fr" },
    { stored: null, system: "", want: "fr" },
    { stored: "it", system: "de-DE", want: "it" },
    { stored: "xx", system: "es-ES", want: "es" },
    { stored: "xx", system: "zh", want: "fr" },
  ];
  for (const c of cases) {
    store.clear();
    if (c.stored !== null) store.set("lang", c.stored);
    systemLang = c.system;
    assert.equal(lang.loadLang(), c.want, JSON.stringify(c));
    assert.equal(store.get("lang") ?? null, c.stored, "loadLang stores nothing");
  }
  assert.equal(lang.setCurrentLang("xx"), "fr");
  assert.equal(store.get("lang"), "fr");
  assert.equal(lang.setCurrentLang("de"), "de");
  assert.equal(lang.t("btn.cancel"), "Abbrechen");
});
