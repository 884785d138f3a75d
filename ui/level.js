// What protects each store: the level dialog, the change-password dialog,
// the recovery-key menus and their renewal period, and the renewal reminder.
import { t, errText, levelDesc, levelKey } from "./lang.js";
import {
  $, invoke, withButton, closeAllMenus, readPref, writePref, leadingInt, RECOVERY_TARGETS,
  closeLevelModal, closePasswordModal, currentLevel, refreshLevel, updateSettingsLevel,
  recoveryRotateMonths, hasRecovery, updateRecoverySetting,
} from "./main.js";
import { positionMenu } from "./entries.js";
import { showRecoveryCode } from "./access.js";

const MONTH_MS = 30 * 24 * 60 * 60 * 1000;
const SNOOZE_MS = 7 * 24 * 60 * 60 * 1000;

let pendingLevel = "normal";
let passwordTarget = "vault";
let rotateTarget = "vault";
// One new key at a time: a second request while one runs would void the key
// that the first is about to show.
let keySetupRunning = false;

function removePref(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing stored, nothing to remove.
  }
}

function submitButton(formId) {
  return $(formId).querySelector("button[type=submit]");
}

// ---- Level dialog ----

export function selectPendingLevel(level) {
  pendingLevel = levelKey(level);
  for (const button of $("level-modal-picker").querySelectorAll(".level")) {
    button.classList.toggle("is-active", button.dataset.level === pendingLevel);
  }
  $("level-modal-desc").textContent = levelDesc(pendingLevel);
}

export function openLevelModal() {
  selectPendingLevel(currentLevel());
  $("level-modal-pw").value = "";
  $("level-modal-err").textContent = "";
  $("level-modal").hidden = false;
  $("level-modal-pw").focus();
}

async function submitLevelChange(event) {
  event.preventDefault();
  const button = submitButton("level-form");
  if (button.disabled) return;
  const err = $("level-modal-err");
  err.textContent = "";
  const field = $("level-modal-pw");
  if (field.value === "") {
    err.textContent = t("val.masterRequired");
    return;
  }
  try {
    await withButton(button, t("load.reencrypting"), () =>
      invoke("change_level", { masterPassword: field.value, level: pendingLevel }));
  } catch (e) {
    field.value = "";
    err.textContent = errText(e);
    return;
  }
  field.value = "";
  closeLevelModal();
  await refreshLevel();
  updateSettingsLevel();
}

// ---- Change-password dialog ----

export function openPasswordModal(target) {
  passwordTarget = target === "totp" ? "totp" : "vault";
  $("password-modal-title").textContent = t(passwordTarget === "totp" ? "password.titleTotp" : "password.title");
  for (const id of ["cur-pw", "new-pw", "new-pw2"]) $(id).value = "";
  $("password-err").textContent = "";
  $("password-modal").hidden = false;
  $("cur-pw").focus();
}

async function submitPasswordChange(event) {
  event.preventDefault();
  const button = submitButton("password-form");
  if (button.disabled) return;
  const err = $("password-err");
  err.textContent = "";
  const next = $("new-pw").value;
  if (next.length < 8) {
    err.textContent = t("val.min8");
    return;
  }
  if (next !== $("new-pw2").value) {
    err.textContent = t("val.mismatch");
    return;
  }
  const cmd = passwordTarget === "totp" ? "change_totp_master_password" : "change_master_password";
  try {
    await withButton(button, t("load.reencrypting"), () => invoke(cmd, { current: $("cur-pw").value, new: next }));
  } catch (e) {
    $("cur-pw").value = "";
    err.textContent = errText(e);
    return;
  }
  closePasswordModal();
}

// ---- Recovery keys ----

export function markRecoveryRotated(target) {
  const row = RECOVERY_TARGETS[target];
  writePref(row.kAt, String(Date.now()));
  removePref(row.kSnooze);
}

function recoveryMenuItem(label, onClick, danger) {
  const item = document.createElement("button");
  item.type = "button";
  item.className = "menu__item";
  if (danger) item.classList.add("danger");
  item.textContent = label;
  item.addEventListener("click", () => {
    closeAllMenus();
    onClick();
  });
  return item;
}

export async function toggleRecoveryMenu(target, btn) {
  const menu = $(RECOVERY_TARGETS[target].menuEl);
  const wasHidden = menu.hidden;
  closeAllMenus();
  if (!wasHidden) return;
  const has = await hasRecovery(target);
  menu.replaceChildren();
  if (has) {
    menu.append(
      recoveryMenuItem(t("recovery.reset"), () => runRecoverySetup(target)),
      recoveryMenuItem(t("recovery.disable"), () => disableRecovery(target), true),
    );
  } else {
    menu.append(recoveryMenuItem(t("recovery.setup"), () => runRecoverySetup(target)));
  }
  menu.hidden = false;
  positionMenu(menu, btn);
}

async function newRecoveryKey(target) {
  if (keySetupRunning) return null;
  keySetupRunning = true;
  try {
    return await invoke(RECOVERY_TARGETS[target].setupCmd);
  } finally {
    keySetupRunning = false;
  }
}

export async function runRecoverySetup(target) {
  const err = $("settings-err");
  err.textContent = "";
  let key;
  try {
    key = await newRecoveryKey(target);
  } catch (e) {
    err.textContent = errText(e);
    return;
  }
  if (key === null) return;
  markRecoveryRotated(target);
  showRecoveryCode(key, () => updateRecoverySetting(target));
}

export async function disableRecovery(target) {
  const row = RECOVERY_TARGETS[target];
  const err = $("settings-err");
  err.textContent = "";
  try {
    await invoke(row.removeCmd);
    removePref(row.kAt);
    removePref(row.kSnooze);
  } catch (e) {
    err.textContent = errText(e);
  }
  await updateRecoverySetting(target);
}

export function changeRecoveryRotate(target, value) {
  const row = RECOVERY_TARGETS[target];
  const months = leadingInt(value) ?? 0;
  writePref(row.kMonths, String(months));
  if (months > 0 && readPref(row.kAt) === null) writePref(row.kAt, String(Date.now()));
  removePref(row.kSnooze);
}

// Opens the renewal reminder when the store's key is older than its period.
export async function checkRecoveryRotation(target) {
  const row = RECOVERY_TARGETS[target];
  if (!(await hasRecovery(target))) return;
  const months = recoveryRotateMonths(target);
  if (months <= 0) return;
  const now = Date.now();
  const rotatedAt = leadingInt(readPref(row.kAt)) ?? 0;
  if (rotatedAt === 0) {
    writePref(row.kAt, String(now));
    return;
  }
  const snooze = leadingInt(readPref(row.kSnooze)) ?? 0;
  if (now < snooze) return;
  if (now - rotatedAt >= months * MONTH_MS) {
    rotateTarget = target;
    $("rotate-modal").hidden = false;
  }
}

async function rotateNow() {
  const button = $("rotate-now");
  if (button.disabled) return;
  const target = rotateTarget;
  let key;
  try {
    key = await withButton(button, t("load.generating"), () => newRecoveryKey(target));
  } catch {
    // Silent: the clock is unchanged, so the reminder comes back after the next unlock.
    $("rotate-modal").hidden = true;
    return;
  }
  if (key === null) return;
  markRecoveryRotated(target);
  $("rotate-modal").hidden = true;
  showRecoveryCode(key, null);
}

function rotateLater() {
  writePref(RECOVERY_TARGETS[rotateTarget].kSnooze, String(Date.now() + SNOOZE_MS));
  $("rotate-modal").hidden = true;
}

export function bindLevel() {
  $("change-level-btn").addEventListener("click", openLevelModal);
  $("level-modal-picker").addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest(".level") : null;
    if (button) selectPendingLevel(button.dataset.level);
  });
  $("level-form").addEventListener("submit", submitLevelChange);
  $("change-password-btn").addEventListener("click", () => openPasswordModal("vault"));
  $("change-totp-password-btn").addEventListener("click", () => openPasswordModal("totp"));
  $("password-form").addEventListener("submit", submitPasswordChange);
  for (const target of ["vault", "totp"]) {
    const row = RECOVERY_TARGETS[target];
    const button = $(row.menuBtnEl);
    button.addEventListener("click", () => toggleRecoveryMenu(target, button));
    const select = $(row.selEl);
    select.addEventListener("change", () => changeRecoveryRotate(target, select.value));
  }
  $("rotate-now").addEventListener("click", rotateNow);
  $("rotate-later").addEventListener("click", rotateLater);
  $("rotate-backdrop").addEventListener("click", rotateLater);
}
