// The page core: element lookup and preferences, the page state, the command
// call with its sync push, the accent and theme on the root, screens and the
// routing of both spaces, the idle lock, the closers of dialogs and menus and
// the button helpers. It imports no screen: what a screen owns and others
// must run (a redraw, a timer) is reached through `hooks`, which main.js
// connects at start-up.
import { t, errText, levelName, levelDesc, LEVELS, GAUGE_TOTAL, levelKey } from "./lang.js";
import { hostInvoke } from "./host.js";

export const $ = (id) => document.getElementById(id);

// ---- Preferences in local storage ----

export function readPref(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writePref(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Without storage the choice holds for this page only.
  }
}

export function removePref(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing stored, nothing to remove.
  }
}

// Base-10 integer read from the start of a text, or null.
export function leadingInt(text) {
  const n = Number.parseInt(text ?? "", 10);
  return Number.isNaN(n) ? null : n;
}

// ---- Hooks: operations of the screens that the core and other screens run ----

// Each is set once by `connect`, which main.js calls before anything runs.
export const hooks = Object.seal({
  renderVault: null,
  drawEntries: null,
  selectEntry: null,
  renderDetail: null,
  loadDetailSecret: null,
  renderTotp: null,
  startTotpTimer: null,
  stopTotpTimer: null,
  forgetTotpEntries: null,
  forgetRecoveryKey: null,
});

// Every hook must be given, and nothing else: one left out would otherwise
// go missing only when first run (a lock that forgets no recovery key).
export function connect(operations) {
  for (const name of Object.keys(operations)) {
    if (!(name in hooks)) throw new Error(`no hook named ${name}`);
  }
  const missing = Object.keys(hooks).filter((name) => typeof operations[name] !== "function");
  if (missing.length > 0) throw new Error(`hooks not connected: ${missing.join(", ")}`);
  Object.assign(hooks, operations);
}

// ---- Page state ----

export const DOTS = "\u2022".repeat(12);

const SYNC_MUTATIONS = new Set([
  "add_entry", "update_entry", "delete_entry", "toggle_favorite", "regenerate_password",
  "create_group", "rename_group", "delete_group", "reorder_entries", "reorder_groups",
  "toggle_group_favorite", "import_csv",
]);

const PUSH_DELAY_MS = 1500;
const DEFAULT_IDLE_SECONDS = 300;
// setTimeout fires at once beyond this delay; a huge stored value must not lock at once.
const MAX_TIMER_MS = 2147483647;

let currentSpace = "passwords";
let pushTimer = null;
let idleTimer = null;

function loadCollapsed() {
  try {
    const value = JSON.parse(readPref("collapsedGroups") ?? "null");
    return new Set(Array.isArray(value) ? value : []);
  } catch {
    return new Set();
  }
}

// What the screens share of the vault and the selection. Nothing of it is
// written to storage but the collapsed groups.
export const pageState = {
  selectedLevel: "normal",
  entries: [],
  groups: [],
  favGroups: [],
  filterText: "",
  selectedEntryId: null,
  collapsedGroups: loadCollapsed(),
  detailRevealed: false,
  detailPassword: null,
  editingId: null,
  renamingGroup: null,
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

export async function autoSync() {
  try {
    await invoke("sync_now");
  } catch {
    // A push that fails travels with the next pass.
  }
}

// ---- Theme and level on the root ----

export function currentTheme() {
  return readPref("theme") === "light" ? "light" : "dark";
}

export function currentLevel() {
  return document.documentElement.dataset.level || "normal";
}

function sendLevelIcon(level, theme) {
  invoke("set_level_icon", { level, theme }).catch(() => {});
}

export function applyTheme(theme) {
  document.documentElement.dataset.theme = theme;
  sendLevelIcon(currentLevel(), theme);
}

export function setTheme(theme) {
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

export function applyLevel(level) {
  const key = levelKey(level);
  document.documentElement.dataset.level = key;
  $("chip-name").textContent = levelName(key);
  renderGauge($("gauge-bar"), key);
  sendLevelIcon(key, currentTheme());
}

export function selectLevel(level) {
  pageState.selectedLevel = levelKey(level);
  for (const button of $("level-picker").querySelectorAll(".level")) {
    button.classList.toggle("is-active", button.dataset.level === pageState.selectedLevel);
  }
  $("level-desc").textContent = levelDesc(pageState.selectedLevel);
  applyLevel(pageState.selectedLevel);
}

export async function refreshLevel(answer = invoke("vault_level")) {
  let level = "normal";
  try {
    level = await answer;
  } catch {
    level = "normal";
  }
  applyLevel(level);
}

export function updateSettingsLevel() {
  const key = levelKey(document.documentElement.dataset.level);
  $("settings-level-name").textContent = levelName(key);
  renderGauge($("settings-gauge"), key);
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

// is_unlocked answers at once. Once the vault is known to be locked, the
// unlock screen's answers (each a read of the vault file) are asked for
// together with whether it exists; those not needed are dropped.
export async function route() {
  if (await invoke("is_unlocked")) {
    await hooks.renderVault();
    show("vault");
    return;
  }
  const exists = invoke("vault_exists");
  const level = invoke("vault_level");
  const recovery = invoke("vault_has_recovery");
  for (const answer of [exists, level, recovery]) answer.catch(() => {});
  if (await exists) {
    await Promise.all([refreshLevel(level), refreshForgotLink(recovery)]);
    show("unlock");
    return;
  }
  show("create");
}

async function routeTotp() {
  if (await invoke("totp_is_unlocked")) {
    await hooks.renderTotp();
    show("totp");
    hooks.startTotpTimer();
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

export function shownSpace() {
  return currentSpace;
}

export async function switchSpace(space) {
  currentSpace = space;
  $("tab-passwords").classList.toggle("is-active", space === "passwords");
  $("tab-totp").classList.toggle("is-active", space === "totp");
  hooks.stopTotpTimer();
  if (space === "totp") await routeTotp();
  else await route();
}

// Routing catches nothing: a failed command leaves the screens as they were.
export function routeQuietly(promise) {
  promise.catch(() => {});
}

async function showLinkWhen(answer, linkId) {
  let has = false;
  try {
    has = (await answer) === true;
  } catch {
    has = false;
  }
  $(linkId).hidden = !has;
}

export function refreshForgotLink(answer = invoke("vault_has_recovery")) {
  return showLinkWhen(answer, "forgot-link");
}

export function refreshTotpForgotLink() {
  return showLinkWhen(invoke("totp_has_recovery"), "totp-forgot-link");
}

// ---- Idle lock ----

export function idleSeconds() {
  return leadingInt(readPref("idleSeconds")) ?? DEFAULT_IDLE_SECONDS;
}

export function startIdleTimer() {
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

export function onActivity() {
  if (idleTimer !== null) startIdleTimer();
}

export function clearVaultMemory() {
  pageState.entries = [];
  hooks.forgetTotpEntries();
  pageState.groups = [];
  pageState.favGroups = [];
  pageState.detailPassword = null;
  $("entry-list").replaceChildren();
  $("totp-list").replaceChildren();
  $("detail").replaceChildren();
  hooks.forgetRecoveryKey();
}

export async function idleLock() {
  clearIdleTimer();
  closeOverlays();
  hooks.stopTotpTimer();
  pageState.selectedEntryId = null;
  pageState.detailRevealed = false;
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

// ---- Health indicator ----

export function setPwnedIndicator(state) {
  const button = $("health-btn");
  if (!button) return;
  button.classList.remove("is-good", "is-bad");
  if (state === "good") button.classList.add("is-good");
  else if (state === "bad") button.classList.add("is-bad");
}

// ---- Dialogs, panes and menus: their closers ----

// The entry edit pane.
export function closeModal() {
  const edit = $("detail-edit");
  if (edit.hidden) return;
  edit.hidden = true;
  $("detail").hidden = false;
  for (const field of $("entry-form").querySelectorAll(".field")) field.value = "";
  $("f-fields").replaceChildren();
  pageState.editingId = null;
  hooks.renderDetail();
}

// The dialogs that Escape, Ctrl/Cmd+L and the idle lock close, in this
// order; the recovery-code dialog and the renewal reminder are not among
// them. Each is "<name>-modal", closed by "<name>-close-x", "<name>-backdrop"
// and its cancel button, and empties its fields as it closes.
const DIALOGS = {
  group: { cancel: "group-cancel", fields: ["group-name"], then: () => { pageState.renamingGroup = null; } },
  level: { cancel: "level-cancel", fields: ["level-modal-pw"] },
  password: { cancel: "password-cancel", fields: ["cur-pw", "new-pw", "new-pw2"] },
  health: {},
  totp: { cancel: "totp-cancel", fields: ["t-label", "t-issuer", "t-secret"] },
  recover: { cancel: "recover-cancel", fields: ["recover-code", "recover-new", "recover-new2"] },
  emergency: { cancel: "emergency-cancel" },
  update: { cancel: "update-later" },
  settings: { then: () => closeAllMenus() },
};

export function closeDialog(name) {
  const dialog = DIALOGS[name];
  $(`${name}-modal`).hidden = true;
  for (const id of dialog.fields ?? []) $(id).value = "";
  dialog.then?.();
}

export function bindDialogClosers() {
  for (const [name, dialog] of Object.entries(DIALOGS)) {
    for (const id of [`${name}-close-x`, `${name}-backdrop`, dialog.cancel]) {
      if (id) $(id).addEventListener("click", () => closeDialog(name));
    }
  }
}

export function closeAllMenus() {
  for (const menu of document.querySelectorAll(".menu")) menu.hidden = true;
}

// What Escape, Ctrl/Cmd+L and the idle lock close: the edit pane, the
// dialogs, then the menus.
export function closeOverlays() {
  closeModal();
  for (const name of Object.keys(DIALOGS)) closeDialog(name);
  closeAllMenus();
}

// ---- Menus ----

// Places a visible fixed-position menu under its button, or above it when
// there is no room below, never closer than 8 px to the top or left edge.
export function positionMenu(menu, btn) {
  const rect = btn.getBoundingClientRect();
  const height = menu.offsetHeight;
  const width = menu.offsetWidth;
  let top = rect.bottom + 4;
  if (top + height > window.innerHeight - 8) top = rect.top - height - 4;
  if (top < 8) top = 8;
  let left = rect.right - width;
  if (left < 8) left = 8;
  menu.style.top = `${top}px`;
  menu.style.left = `${left}px`;
}

export function menuItem(label, action, danger) {
  const item = document.createElement("button");
  item.type = "button";
  item.className = danger ? "menu__item danger" : "menu__item";
  item.dataset.action = action;
  item.textContent = label;
  return item;
}

// Opens the menu that sits next to btn, filled with items; a second click closes it.
export function toggleMenu(btn, items) {
  const menu = btn.parentElement.querySelector(".menu");
  const wasHidden = menu.hidden;
  closeAllMenus();
  if (!wasHidden) return;
  menu.replaceChildren(...items());
  menu.hidden = false;
  positionMenu(menu, btn);
}

// ---- Buttons and fields ----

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

// A command of the vault screen, its failure shown in "vault-err" (emptied
// first): the answer as { value }, or null when it failed.
export async function vaultCall(cmd, args) {
  const err = $("vault-err");
  err.textContent = "";
  try {
    return { value: await invoke(cmd, args) };
  } catch (e) {
    err.textContent = errText(e);
    return null;
  }
}

// A change whose outcome the vault screen shows by drawing the vault again,
// whatever the answer; `then` runs in between. The first failure, of the
// command or of the drawing, goes to "vault-err" (emptied first).
export async function vaultChange(cmd, args, then) {
  const err = $("vault-err");
  err.textContent = "";
  let failure = null;
  try {
    await invoke(cmd, args);
  } catch (e) {
    failure = e;
  }
  then?.();
  try {
    await hooks.renderVault();
  } catch (e) {
    failure ??= e;
  }
  if (failure !== null) err.textContent = errText(failure);
}

export function onEnter(el, fn) {
  el.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    fn();
  });
}

export function updateTrayLabels() {
  invoke("update_tray_labels", { show: t("tray.show"), quit: t("tray.quit") }).catch(() => {});
}
