// Recovery keys of both stores: their settings rows, the recovery-code
// dialog that shows a new key once, and the renewal reminder.
import { t, errText } from "./lang.js";
import { $, invoke, withButton, readPref, writePref, removePref, leadingInt } from "./core.js";

const MONTH_MS = 30 * 24 * 60 * 60 * 1000;
const SNOOZE_MS = 7 * 24 * 60 * 60 * 1000;

export const RECOVERY_TARGETS = {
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

// One new key at a time: a second request while one runs would void the key
// that the first is about to show.
let keySetupRunning = false;
let rotateTarget = "vault";

// The recovery-code dialog's key lives here and nowhere else, only while the
// dialog shows it: closing the dialog or locking the page drops it.
let shownKey = null;
let keyCopied = false;
let keyContinuations = [];

// ---- Settings rows ----

function recoveryRotateMonths(target) {
  return leadingInt(readPref(RECOVERY_TARGETS[target].kMonths)) ?? 0;
}

export async function hasRecovery(target) {
  try {
    return (await invoke(RECOVERY_TARGETS[target].hasCmd)) === true;
  } catch {
    return false;
  }
}

export async function updateRecoverySetting(target) {
  const row = RECOVERY_TARGETS[target];
  const has = await hasRecovery(target);
  const state = $(row.stateEl);
  state.textContent = t(has ? "recovery.on" : "recovery.off");
  state.classList.toggle("is-off", !has);
  $(row.rowEl).hidden = !has;
  $(row.selEl).value = String(recoveryRotateMonths(target));
}

export function markRecoveryRotated(target) {
  const row = RECOVERY_TARGETS[target];
  writePref(row.kAt, String(Date.now()));
  removePref(row.kSnooze);
}

export async function newRecoveryKey(target) {
  if (keySetupRunning) return null;
  keySetupRunning = true;
  try {
    return await invoke(RECOVERY_TARGETS[target].setupCmd);
  } finally {
    keySetupRunning = false;
  }
}

// ---- Recovery-code dialog ----

function formatRecovery(code) {
  return code;
}

// Shows a new key once. A key that arrives while the dialog is still open
// replaces the one shown (which the back end has already voided); every
// continuation still runs when the user confirms.
export function showRecoveryCode(code, onDone) {
  const modal = $("recovery-modal");
  if (modal.hidden) {
    keyCopied = false;
    keyContinuations = [];
  }
  shownKey = code;
  $("recovery-code").textContent = formatRecovery(code);
  $("recovery-copy").textContent = t("recovery.copy");
  if (onDone) keyContinuations.push(onDone);
  modal.hidden = false;
}

// Called when the page forgets what it holds of the stores.
export function forgetRecoveryKey() {
  shownKey = null;
  $("recovery-code").replaceChildren();
}

async function copyRecoveryKey() {
  const key = shownKey;
  if (key === null) return;
  const button = $("recovery-copy");
  try {
    await invoke("copy_text", { text: key });
  } catch (e) {
    if (shownKey === key) button.textContent = errText(e);
    return;
  }
  if ($("recovery-modal").hidden) {
    // The dialog was closed while the copy ran: take the key off the clipboard now.
    invoke("clear_clipboard").catch(() => {});
    return;
  }
  keyCopied = true;
  button.textContent = t("recovery.copied");
}

async function recoveryDone() {
  forgetRecoveryKey();
  $("recovery-modal").hidden = true;
  const copied = keyCopied;
  const continuations = keyContinuations;
  keyCopied = false;
  keyContinuations = [];
  if (copied) invoke("clear_clipboard").catch(() => {});
  for (const next of continuations) {
    try {
      await next();
    } catch {
      // Each continuation reports its own failures.
    }
  }
}

// ---- Renewal reminder ----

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

export function bindRecovery() {
  $("recovery-copy").addEventListener("click", copyRecoveryKey);
  $("recovery-done").addEventListener("click", recoveryDone);
  $("rotate-now").addEventListener("click", rotateNow);
  $("rotate-later").addEventListener("click", rotateLater);
  $("rotate-backdrop").addEventListener("click", rotateLater);
}
