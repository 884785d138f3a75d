// The page shell: the command call with the sync push, screens and spaces,
// routing, the idle lock, the theme, the level, the keyboard rules and the
// start-up sequence. Page state lives in module-level variables here.
import {
  t, errText, applyI18n, levelName, levelDesc, loadLang, useLang, setCurrentLang, lang,
  LEVELS, GAUGE_TOTAL, levelKey,
} from "./lang.js";
import { hostInvoke, currentWindow } from "./host.js";
import { bindTotp, forgetTotpEntries, renderTotp, startTotpTimer, stopTotpTimer } from "./totp.js";
import { bindHealth } from "./health.js";
import { bindSettings } from "./settings.js";
import { bindSync } from "./sync.js";
import { bindBackup } from "./backup.js";
import { bindUpdates, checkForUpdates } from "./updates.js";
import { icon, SELECT_CHEVRON } from "./icons.js";
import { bindAccess, forgetRecoveryKey } from "./access.js";
import { bindLevel } from "./level.js";
import { bindEntries, renderVault, drawEntries, onSearch } from "./entries.js";
import { bindDetail, renderDetail } from "./detail.js";
import { bindEditor } from "./editor.js";

const $ = (id) => document.getElementById(id);

// ---- Preferences in local storage ----

function readPref(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writePref(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Without storage the choice holds for this page only.
  }
}

// Base-10 integer read from the start of a text, or null.
function leadingInt(text) {
  const n = Number.parseInt(text ?? "", 10);
  return Number.isNaN(n) ? null : n;
}

// ---- Page state ----

export const DOTS = "\u2022".repeat(12);

export const SYNC_MUTATIONS = new Set([
  "add_entry", "update_entry", "delete_entry", "toggle_favorite", "regenerate_password",
  "create_group", "rename_group", "delete_group", "reorder_entries", "reorder_groups",
  "toggle_group_favorite", "import_csv",
]);

const PUSH_DELAY_MS = 1500;
const SYNC_TICK_MS = 180000;
const UPDATE_CHECK_DELAY_MS = 2500;
const DEFAULT_IDLE_SECONDS = 300;
// setTimeout fires at once beyond this delay; a huge stored value must not lock at once.
const MAX_TIMER_MS = 2147483647;

let currentSpace = "passwords";
let pushTimer = null;
let idleTimer = null;
let selectedLevel = "normal";

let entries = [];
let groups = [];
let favGroups = [];
let filterText = "";
let selectedEntryId = null;
let collapsedGroups = new Set();

let detailRevealed = false;
let detailPassword = null;
let editingId = null;
let renamingGroup = null;

const RECOVERY_TARGETS = {
  vault: {
    stateEl: "recovery-state", menuBtnEl: "recovery-menu-btn", menuEl: "recovery-menu",
    rowEl: "recovery-rotate-row", selEl: "recovery-rotate",
    hasCmd: "has_recovery", setupCmd: "setup_recovery", removeCmd: "remove_recovery",
    unlockRecCmd: "unlock_vault_recovery", resetPwCmd: "reset_master_password",
    kMonths: "recoveryRotateMonths", kAt: "recoveryRotatedAt", kSnooze: "recoveryRotateSnooze",
  },
  totp: {
    stateEl: "totp-recovery-state", menuBtnEl: "totp-recovery-menu-btn", menuEl: "totp-recovery-menu",
    rowEl: "totp-recovery-rotate-row", selEl: "totp-recovery-rotate",
    hasCmd: "has_totp_recovery", setupCmd: "setup_totp_recovery", removeCmd: "remove_totp_recovery",
    unlockRecCmd: "unlock_totp_recovery", resetPwCmd: "reset_totp_master_password",
    kMonths: "totpRecoveryRotateMonths", kAt: "totpRecoveryRotatedAt", kSnooze: "totpRecoveryRotateSnooze",
  },
};

// The access, level, list, detail and edit modules share the page state
// through this object and the shell operations exported below.
export const pageState = {
  get selectedLevel() { return selectedLevel; },
  get entries() { return entries; },
  set entries(v) { entries = v; },
  get groups() { return groups; },
  set groups(v) { groups = v; },
  get favGroups() { return favGroups; },
  set favGroups(v) { favGroups = v; },
  get filterText() { return filterText; },
  set filterText(v) { filterText = v; },
  get selectedEntryId() { return selectedEntryId; },
  set selectedEntryId(v) { selectedEntryId = v; },
  get collapsedGroups() { return collapsedGroups; },
  get detailRevealed() { return detailRevealed; },
  set detailRevealed(v) { detailRevealed = v; },
  get detailPassword() { return detailPassword; },
  set detailPassword(v) { detailPassword = v; },
  get editingId() { return editingId; },
  set editingId(v) { editingId = v; },
  get renamingGroup() { return renamingGroup; },
  set renamingGroup(v) { renamingGroup = v; },
};

export {
  $, readPref, writePref, leadingInt, RECOVERY_TARGETS, autoSync, refreshForgotLink, clearVaultMemory,
  closeModal, closeGroupModal, closeLevelModal, closePasswordModal, closeRecoverModal,
  currentLevel, applyLevel, refreshLevel, renderGauge, updateSettingsLevel,
  recoveryRotateMonths, hasRecovery, updateRecoverySetting, setPwnedIndicator,
};

// ---- Command call and sync push ----

export async function invoke(cmd, args) {
  const value = await hostInvoke(cmd, args);
  if (SYNC_MUTATIONS.has(cmd)) schedulePush();
  return value;
}

function schedulePush() {
  if (pushTimer !== null) clearTimeout(pushTimer);
  pushTimer = setTimeout(() => {
    pushTimer = null;
    autoSync();
  }, PUSH_DELAY_MS);
}

async function autoSync() {
  try {
    await invoke("sync_now");
  } catch {
    // A push that fails travels with the next pass.
  }
}

async function syncTick() {
  const edit = $("detail-edit");
  if (edit && !edit.hidden) return;
  try {
    if (!(await invoke("sync_now"))) return;
    const before = JSON.stringify(entries);
    const fresh = await invoke("list_entries");
    if (JSON.stringify(fresh) === before) return;
    entries = fresh;
    groups = await invoke("list_groups");
    favGroups = await invoke("list_group_favorites");
    drawEntries();
  } catch {
    // Background passes stay silent.
  }
}

// ---- Screens, spaces and routing ----

const screens = {
  create: "screen-create",
  unlock: "screen-unlock",
  vault: "screen-vault",
  totpCreate: "screen-totp-create",
  totpUnlock: "screen-totp-unlock",
  totp: "screen-totp",
};

export function show(name) {
  for (const [key, id] of Object.entries(screens)) $(id).hidden = key !== name;
  if (name === "vault" || name === "totp") startIdleTimer();
  else clearIdleTimer();
  if (name === "create") $("create-pw").focus();
  else if (name === "unlock") $("unlock-pw").focus();
}

export async function route() {
  if (await invoke("is_unlocked")) {
    await renderVault();
    show("vault");
    return;
  }
  if (await invoke("vault_exists")) {
    await refreshLevel();
    await refreshForgotLink();
    show("unlock");
    return;
  }
  show("create");
}

export async function routeTotp() {
  if (await invoke("totp_is_unlocked")) {
    await renderTotp();
    show("totp");
    startTotpTimer();
    return;
  }
  if (await invoke("totp_exists")) {
    await refreshTotpForgotLink();
    show("totpUnlock");
    $("totp-unlock-pw").focus();
    return;
  }
  show("totpCreate");
  $("totp-create-pw").focus();
}

export async function switchSpace(space) {
  currentSpace = space;
  $("tab-passwords").classList.toggle("is-active", space === "passwords");
  $("tab-totp").classList.toggle("is-active", space === "totp");
  stopTotpTimer();
  if (space === "totp") await routeTotp();
  else await route();
}

// Routing catches nothing: a failed command leaves the screens as they were.
function routeQuietly(promise) {
  promise.catch(() => {});
}

async function refreshForgotLink() {
  let has = false;
  try {
    has = (await invoke("vault_has_recovery")) === true;
  } catch {
    has = false;
  }
  $("forgot-link").hidden = !has;
}

async function refreshTotpForgotLink() {
  let has = false;
  try {
    has = (await invoke("totp_has_recovery")) === true;
  } catch {
    has = false;
  }
  $("totp-forgot-link").hidden = !has;
}

// ---- Idle lock ----

function idleSeconds() {
  return leadingInt(readPref("idleSeconds")) ?? DEFAULT_IDLE_SECONDS;
}

function startIdleTimer() {
  clearIdleTimer();
  const seconds = idleSeconds();
  if (seconds > 0) {
    idleTimer = setTimeout(() => routeQuietly(idleLock()), Math.min(seconds * 1000, MAX_TIMER_MS));
  }
}

function clearIdleTimer() {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
}

function onActivity() {
  if (idleTimer !== null) startIdleTimer();
}

function clearVaultMemory() {
  entries = [];
  forgetTotpEntries();
  groups = [];
  favGroups = [];
  detailPassword = null;
  $("entry-list").replaceChildren();
  $("totp-list").replaceChildren();
  $("detail").replaceChildren();
  forgetRecoveryKey();
}

async function idleLock() {
  clearIdleTimer();
  closeOverlays();
  stopTotpTimer();
  selectedEntryId = null;
  detailRevealed = false;
  clearVaultMemory();
  setPwnedIndicator("none");
  try {
    await invoke("lock_vault");
  } catch {
    // Locking goes on with the other store.
  }
  try {
    await invoke("lock_totp");
  } catch {
    // Routing below shows whatever state the stores are in.
  }
  await refreshLevel();
  await refreshForgotLink();
  await switchSpace(currentSpace);
}

// ---- Dialogs, panes and menus: their closers ----

function clearFields(...ids) {
  for (const id of ids) $(id).value = "";
}

function closeModal() {
  const edit = $("detail-edit");
  if (edit.hidden) return;
  edit.hidden = true;
  $("detail").hidden = false;
  for (const field of $("entry-form").querySelectorAll(".field")) field.value = "";
  $("f-fields").replaceChildren();
  editingId = null;
  renderDetail();
}

function closeGroupModal() {
  $("group-modal").hidden = true;
  clearFields("group-name");
  renamingGroup = null;
}

function closeLevelModal() {
  $("level-modal").hidden = true;
  clearFields("level-modal-pw");
}

function closePasswordModal() {
  $("password-modal").hidden = true;
  clearFields("cur-pw", "new-pw", "new-pw2");
}

function closeHealthModal() {
  $("health-modal").hidden = true;
}

function closeTotpModal() {
  $("totp-modal").hidden = true;
  clearFields("t-label", "t-issuer", "t-secret");
}

function closeRecoverModal() {
  $("recover-modal").hidden = true;
  clearFields("recover-code", "recover-new", "recover-new2");
}

function closeEmergencyModal() {
  $("emergency-modal").hidden = true;
}

function closeUpdateModal() {
  $("update-modal").hidden = true;
}

function closeSettings() {
  closeAllMenus();
  $("settings-modal").hidden = true;
}

export function closeAllMenus() {
  for (const menu of document.querySelectorAll(".menu")) menu.hidden = true;
}

// Escape, Ctrl/Cmd+L and the idle lock close these, in this order. The
// recovery-code dialog and the renewal reminder are not among them.
function closeOverlays() {
  closeModal();
  closeGroupModal();
  closeLevelModal();
  closePasswordModal();
  closeHealthModal();
  closeTotpModal();
  closeRecoverModal();
  closeEmergencyModal();
  closeUpdateModal();
  closeSettings();
  closeAllMenus();
}

function showSettingsSection(section) {
  for (const item of $("settings-nav").querySelectorAll(".settings-nav__item")) {
    item.classList.toggle("is-active", item.dataset.section === section);
  }
  for (const pane of document.querySelectorAll(".settings-section")) {
    pane.hidden = pane.dataset.section !== section;
  }
  closeAllMenus();
}

// ---- Theme and level ----

function currentTheme() {
  return readPref("theme") === "light" ? "light" : "dark";
}

function currentLevel() {
  return document.documentElement.dataset.level || "normal";
}

function sendLevelIcon(level, theme) {
  invoke("set_level_icon", { level, theme }).catch(() => {});
}

function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
  sendLevelIcon(currentLevel(), theme);
}

function setTheme(theme) {
  writePref("theme", theme);
  applyTheme(theme);
}

function renderGauge(el, key) {
  el.replaceChildren();
  for (let i = 0; i < GAUGE_TOTAL; i++) {
    const seg = document.createElement("span");
    seg.className = "gauge__seg";
    if (i < LEVELS[key]) seg.classList.add("is-on");
    el.append(seg);
  }
}

function applyLevel(level) {
  const key = levelKey(level);
  document.documentElement.dataset.level = key;
  $("chip-name").textContent = levelName(key);
  renderGauge($("gauge-bar"), key);
  sendLevelIcon(key, currentTheme());
}

function selectLevel(level) {
  selectedLevel = levelKey(level);
  for (const button of $("level-picker").querySelectorAll(".level")) {
    button.classList.toggle("is-active", button.dataset.level === selectedLevel);
  }
  $("level-desc").textContent = levelDesc(selectedLevel);
  applyLevel(selectedLevel);
}

async function refreshLevel() {
  let level = "normal";
  try {
    level = await invoke("vault_level");
  } catch {
    level = "normal";
  }
  applyLevel(level);
}

function updateSettingsLevel() {
  const key = levelKey(document.documentElement.dataset.level);
  $("settings-level-name").textContent = levelName(key);
  renderGauge($("settings-gauge"), key);
}

function recoveryRotateMonths(target) {
  return leadingInt(readPref(RECOVERY_TARGETS[target].kMonths)) ?? 0;
}

async function hasRecovery(target) {
  try {
    return (await invoke(RECOVERY_TARGETS[target].hasCmd)) === true;
  } catch {
    return false;
  }
}

async function updateRecoverySetting(target) {
  const row = RECOVERY_TARGETS[target];
  const has = await hasRecovery(target);
  const state = $(row.stateEl);
  state.textContent = t(has ? "recovery.on" : "recovery.off");
  state.classList.toggle("is-off", !has);
  $(row.rowEl).hidden = !has;
  $(row.selEl).value = String(recoveryRotateMonths(target));
}

// ---- Language ----

function updateTrayLabels() {
  invoke("update_tray_labels", { show: t("tray.show"), quit: t("tray.quit") }).catch(() => {});
}

// Buttons whose caption follows a state keep that state's caption.
function applyStateCaptions() {
  $("sync-enable-btn").textContent = t($("sync-actions-row").hidden ? "sync.enable" : "sync.change");
  const restore = $("restore-btn");
  if (restore.dataset.confirm === "1") restore.textContent = t("btn.confirm");
}

function setLang(value) {
  setCurrentLang(value);
  applyI18n();
  applyLevel(currentLevel());
  updateSettingsLevel();
  if (!$("settings-modal").hidden) {
    if ($("pw-settings-locked").hidden) updateRecoverySetting("vault").catch(() => {});
    if ($("totp-settings-locked").hidden) updateRecoverySetting("totp").catch(() => {});
  }
  applyStateCaptions();
  $("level-desc").textContent = levelDesc(selectedLevel);
  updateTrayLabels();
  renderDetail();
}

// ---- Shared operations ----

export async function withButton(btn, label, task) {
  const caption = btn.textContent;
  btn.disabled = true;
  btn.textContent = label;
  try {
    return await task();
  } finally {
    btn.disabled = false;
    btn.textContent = caption;
  }
}

export function onEnter(el, fn) {
  el.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    fn();
  });
}

function enhanceSelects() {
  for (const select of document.querySelectorAll("select.field")) {
    if (select.parentElement.classList.contains("select-wrap")) continue;
    const wrap = document.createElement("span");
    wrap.className = "select-wrap";
    if (select.id === "f-group") wrap.classList.add("select-wrap--full");
    select.replaceWith(wrap);
    wrap.append(select);
    const arrow = document.createElement("span");
    arrow.className = "select-wrap__arrow";
    arrow.append(icon(SELECT_CHEVRON));
    wrap.append(arrow);
    select.addEventListener("change", () => select.blur());
  }
}

// ---- Entry list ----

function loadCollapsed() {
  try {
    const value = JSON.parse(readPref("collapsedGroups") ?? "null");
    return new Set(Array.isArray(value) ? value : []);
  } catch {
    return new Set();
  }
}

// ---- Health indicator ----

function setPwnedIndicator(state) {
  const button = $("health-btn");
  if (!button) return;
  button.classList.remove("is-good", "is-bad");
  if (state === "good") button.classList.add("is-good");
  else if (state === "bad") button.classList.add("is-bad");
}

// ---- Settings rows owned by the shell ----

function changeIdle() {
  writePref("idleSeconds", $("idle-select").value);
  startIdleTimer();
}

function changePwRotate() {
  writePref("pwRotateMonths", String(leadingInt($("pw-rotate").value) ?? 0));
}

function updatesEnabled() {
  return readPref("updates.on") !== "0";
}

// ---- Shared with the authenticator, health, settings and backup modules ----

export {
  currentSpace, idleSeconds, updatesEnabled, refreshTotpForgotLink, showSettingsSection,
  closeTotpModal, closeHealthModal, closeSettings,
};

// ---- Keyboard and pointer rules ----

function onKeyDown(event) {
  if (event.key === "Escape") {
    closeOverlays();
    return;
  }
  const modifier = event.ctrlKey || event.metaKey;
  if (modifier && (event.key === "l" || event.key === "L")) {
    if (!$("screen-vault").hidden || !$("screen-totp").hidden) {
      event.preventDefault();
      routeQuietly(idleLock());
    }
  }
}

const MENU_AREAS = ".group__actions, .detail__actions, .entry__actions, .setting__actions";

function onDocumentClick(event) {
  const target = event.target;
  if (!(target instanceof Element) || !target.isConnected) return;
  if (target.closest(MENU_AREAS)) return;
  closeAllMenus();
}

function onFieldsClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const del = target?.closest("[data-fielddel]");
  if (del) {
    del.closest(".field-row")?.remove();
    return;
  }
  const secret = target?.closest("[data-fieldsecret]");
  if (secret) {
    const on = secret.classList.toggle("is-on");
    const value = secret.closest(".field-row")?.querySelector("[data-fieldvalue]");
    if (value) value.type = on ? "password" : "text";
  }
}

// ---- Start-up ----

function on(id, type, handler) {
  $(id).addEventListener(type, handler);
}

function bindWindowButtons() {
  let win;
  try {
    win = currentWindow();
  } catch {
    return;
  }
  const call = (op) => () => {
    Promise.resolve().then(() => win[op]()).catch(() => {});
  };
  on("win-min", "click", call("minimize"));
  on("win-max", "click", call("toggleMaximize"));
  on("win-close", "click", call("close"));
}

function bindDialogClosers() {
  const closers = {
    closeSettings: ["settings-close-x", "settings-backdrop"],
    closeGroupModal: ["group-close-x", "group-backdrop", "group-cancel"],
    closeTotpModal: ["totp-close-x", "totp-backdrop", "totp-cancel"],
    closeHealthModal: ["health-close-x", "health-backdrop"],
    closeUpdateModal: ["update-close-x", "update-backdrop", "update-later"],
    closePasswordModal: ["password-close-x", "password-backdrop", "password-cancel"],
    closeLevelModal: ["level-close-x", "level-backdrop", "level-cancel"],
    closeEmergencyModal: ["emergency-close-x", "emergency-backdrop", "emergency-cancel"],
    closeRecoverModal: ["recover-close-x", "recover-backdrop", "recover-cancel"],
  };
  const fns = {
    closeSettings, closeGroupModal, closeTotpModal, closeHealthModal, closeUpdateModal,
    closePasswordModal, closeLevelModal, closeEmergencyModal, closeRecoverModal,
  };
  for (const [name, ids] of Object.entries(closers)) {
    for (const id of ids) on(id, "click", () => fns[name]());
  }
}

function bindListeners() {
  on("tab-passwords", "click", () => routeQuietly(switchSpace("passwords")));
  on("tab-totp", "click", () => routeQuietly(switchSpace("totp")));
  on("level-picker", "click", (event) => {
    const button = event.target instanceof Element ? event.target.closest(".level") : null;
    if (button) selectLevel(button.dataset.level);
  });
  on("search", "input", onSearch);
  on("entry-list", "scroll", closeAllMenus);
  on("detail", "scroll", closeAllMenus);
  on("cancel-btn", "click", closeModal);
  on("f-fields", "click", onFieldsClick);
  on("settings-nav", "click", (event) => {
    const item = event.target instanceof Element ? event.target.closest(".settings-nav__item") : null;
    if (item) showSettingsSection(item.dataset.section);
  });
  on("theme-toggle", "click", () => setTheme(currentTheme() === "dark" ? "light" : "dark"));
  on("idle-select", "change", changeIdle);
  on("pw-rotate", "change", changePwRotate);
  bindDialogClosers();
  bindAccess();
  bindLevel();
  bindEntries();
  bindDetail();
  bindEditor();
  setInterval(syncTick, SYNC_TICK_MS);
}

function start() {
  bindWindowButtons();
  bindListeners();
  bindTotp();
  bindHealth();
  bindSettings();
  bindSync();
  bindBackup();
  bindUpdates();
  document.addEventListener("click", onDocumentClick);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("keydown", onActivity);
  document.addEventListener("mousedown", onActivity);
  const langSelect = $("lang-select");
  langSelect.addEventListener("change", () => setLang(langSelect.value));
  langSelect.value = lang;
  applyI18n();
  updateTrayLabels();
  applyTheme(currentTheme());
  enhanceSelects();
  selectLevel("normal");
  routeQuietly(route());
  if (updatesEnabled()) setTimeout(() => checkForUpdates(false), UPDATE_CHECK_DELAY_MS);
}

useLang(loadLang());
collapsedGroups = loadCollapsed();

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
