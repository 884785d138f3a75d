// Language machinery: choosing the language, looking texts up, filling
// placeholders, ages in words and writing the static texts of the page.
import { I18N } from "./i18n.js";

// The level identifiers stay French in every language; only their names are translated.
export const LEVELS = { normal: 1, fort: 2, parano: 3 };
export const GAUGE_TOTAL = 3;

export function levelKey(level) {
  return Object.hasOwn(LEVELS, level) ? level : "normal";
}

// The record of the first tab lists the known language codes.
const LANGS = Object.keys(I18N["tab.passwords"]);

export let lang = "fr";

function isKnownLang(code) {
  return typeof code === "string" && LANGS.includes(code);
}

function readStoredLang() {
  try {
    return globalThis.localStorage?.getItem("lang") ?? null;
  } catch {
    return null;
  }
}

// The stored choice, else the system language when it is one of ours, else French.
// Nothing is written back: only setCurrentLang stores a choice.
export function loadLang() {
  const stored = readStoredLang();
  if (isKnownLang(stored)) return stored;
  const tag = String(globalThis.navigator?.language || "fr");
  const prefix = tag.slice(0, 2).toLowerCase();
  return isKnownLang(prefix) ? prefix : "fr";
}

// Makes value the current language (French when it is not one of ours) and stores it.
export function setCurrentLang(value) {
  lang = isKnownLang(value) ? value : "fr";
  try {
    globalThis.localStorage?.setItem("lang", lang);
  } catch {
    // A page without storage still switches; the choice just does not survive.
  }
  return lang;
}

// Only for start-up: the chosen language without storing it.
export function useLang(code) {
  lang = isKnownLang(code) ? code : "fr";
}

export function t(key, vars) {
  const record = Object.hasOwn(I18N, key) ? I18N[key] : null;
  if (!record) return key;
  let text = record[lang] || record.fr;
  if (vars) {
    for (const [name, value] of Object.entries(vars)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

export function errText(e) {
  return t(String(e));
}

export function levelName(key) {
  return t(`level.${levelKey(key)}`);
}

export function levelDesc(key) {
  return t(`level.${levelKey(key)}Desc`);
}

// How long ago a time in seconds was, in words; null for none (0).
export function relativeTime(secs) {
  if (!secs) return null;
  const now = Math.floor(Date.now() / 1000);
  const d = Math.max(0, now - secs);
  if (d < 60) return t("time.now");
  const minutes = Math.floor(d / 60);
  if (minutes < 60) return t("time.min", { n: minutes });
  const hours = Math.floor(d / 3600);
  if (hours < 24) return t("time.hour", { n: hours });
  const days = Math.floor(d / 86400);
  if (days < 30) return t("time.day", { n: days });
  const months = Math.floor(days / 30);
  if (months < 12) return t("time.month", { n: months });
  const years = Math.max(1, Math.floor(days / 365));
  return t(years === 1 ? "time.yearOne" : "time.yearMany", { n: years });
}

// Writes every static text of the document in the current language, hidden
// screens and closed dialogs included. Texts go in as text, never as markup.
export function applyI18n(doc = document) {
  doc.documentElement.lang = lang;
  for (const el of doc.querySelectorAll("[data-i18n]")) {
    el.textContent = t(el.dataset.i18n);
  }
  for (const el of doc.querySelectorAll("[data-i18n-ph]")) {
    el.placeholder = t(el.dataset.i18nPh);
  }
  for (const el of doc.querySelectorAll("[data-i18n-title]")) {
    const text = t(el.dataset.i18nTitle);
    el.title = text;
    el.setAttribute("aria-label", text);
  }
  const labels = { "autostart-switch": "settings.autostart", "updates-switch": "settings.updates" };
  for (const [id, key] of Object.entries(labels)) {
    doc.getElementById(id)?.setAttribute("aria-label", t(key));
  }
}
