// The way into and out of the vault: creating it or joining a shared one,
// unlocking, the recovery-key dialogs of both stores, and locking.
import { t, errText } from "./lang.js";
import {
  $, invoke, withButton, show, onEnter, switchSpace, pageState, autoSync, refreshForgotLink,
  clearVaultMemory, closeModal, closeGroupModal, closeLevelModal, closeRecoverModal, closeAllMenus,
  refreshLevel, setPwnedIndicator, RECOVERY_TARGETS,
} from "./main.js";
import { renderVault } from "./entries.js";
import { markRecoveryRotated, checkRecoveryRotation } from "./level.js";

// The store the recover-access dialog works on.
let recoverTarget = "vault";

// The recovery-code dialog's key lives here and nowhere else, only while the
// dialog shows it: closing the dialog or locking the page drops it.
let shownKey = null;
let keyCopied = false;
let keyContinuations = [];

async function enterVault() {
  await renderVault();
  show("vault");
}

function clearCreateFields() {
  $("create-pw").value = "";
  $("create-pw2").value = "";
}

export async function createVault() {
  const button = $("create-btn");
  if (button.disabled) return;
  const err = $("create-err");
  err.textContent = "";
  const password = $("create-pw").value;
  if (password.length < 8) {
    err.textContent = t("val.min8");
    return;
  }
  if (password !== $("create-pw2").value) {
    err.textContent = t("val.mismatch");
    return;
  }
  const withRecovery = $("create-recovery").checked;
  let key;
  try {
    key = await withButton(button, t("load.creating"), () =>
      invoke("create_vault", { masterPassword: password, level: pageState.selectedLevel, withRecovery }));
  } catch (e) {
    err.textContent = errText(e);
    return;
  }
  clearCreateFields();
  $("create-recovery").checked = false;
  const enter = async () => {
    try {
      await enterVault();
    } catch (e) {
      err.textContent = errText(e);
    }
  };
  if (typeof key === "string" && key !== "") {
    markRecoveryRotated("vault");
    showRecoveryCode(key, enter);
    return;
  }
  await enter();
}

export async function joinDevice() {
  const button = $("join-btn");
  if (button.disabled) return;
  const err = $("create-err");
  err.textContent = "";
  const password = $("create-pw").value;
  if (password === "") {
    err.textContent = t("join.needPw");
    return;
  }
  try {
    const joined = await withButton(button, t("join.joining"), () => invoke("sync_join", { masterPassword: password }));
    if (joined !== true) return;
    clearCreateFields();
    await enterVault();
  } catch (e) {
    err.textContent = errText(e);
  }
}

// ---- Recovery-code dialog ----

export function formatRecovery(code) {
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

// ---- Unlocking and locking ----

export async function unlockVault() {
  const button = $("unlock-btn");
  if (button.disabled) return;
  const err = $("unlock-err");
  err.textContent = "";
  const field = $("unlock-pw");
  try {
    await withButton(button, t("load.unlocking"), async () => {
      await invoke("unlock_vault", { masterPassword: field.value });
      field.value = "";
      await autoSync();
      await renderVault();
      show("vault");
      checkRecoveryRotation("vault").catch(() => {});
    });
  } catch (e) {
    field.value = "";
    err.textContent = errText(e);
  }
}

export async function lockVault() {
  closeModal();
  closeGroupModal();
  closeLevelModal();
  closeAllMenus();
  pageState.selectedEntryId = null;
  pageState.detailRevealed = false;
  clearVaultMemory();
  setPwnedIndicator("none");
  await autoSync();
  try {
    await invoke("lock_vault");
  } catch {
    // Locking never fails in the back end; the unlock screen follows regardless.
  }
  await refreshLevel();
  await refreshForgotLink();
  show("unlock");
}

// ---- Recover-access dialog ----

export function openRecoverModal(target) {
  recoverTarget = target === "totp" ? "totp" : "vault";
  $("recover-modal-title").textContent = t(recoverTarget === "totp" ? "recover.titleTotp" : "recover.title");
  $("recover-err").textContent = "";
  for (const id of ["recover-code", "recover-new", "recover-new2"]) $(id).value = "";
  $("recover-modal").hidden = false;
  $("recover-code").focus();
}

async function submitRecover(event) {
  event.preventDefault();
  const button = $("recover-form").querySelector("button[type=submit]");
  if (button.disabled) return;
  const err = $("recover-err");
  err.textContent = "";
  const code = $("recover-code").value;
  const password = $("recover-new").value;
  if (code.trim() === "") {
    err.textContent = t("e.noRecovery");
    return;
  }
  if (password.length < 8) {
    err.textContent = t("val.min8");
    return;
  }
  if (password !== $("recover-new2").value) {
    err.textContent = t("val.mismatch");
    return;
  }
  const target = recoverTarget;
  const row = RECOVERY_TARGETS[target];
  try {
    await withButton(button, t("load.recovering"), async () => {
      await invoke(row.unlockRecCmd, { recovery: code });
      await invoke(row.resetPwCmd, { new: password });
    });
  } catch (e) {
    err.textContent = errText(e);
    return;
  }
  closeRecoverModal();
  try {
    if (target === "totp") await switchSpace("totp");
    else await enterVault();
  } catch {
    // Like routing: the screens stay as they are; the store is open in the back end.
  }
}

export function bindAccess() {
  $("create-btn").addEventListener("click", createVault);
  $("join-btn").addEventListener("click", joinDevice);
  $("unlock-btn").addEventListener("click", unlockVault);
  $("lock-btn").addEventListener("click", lockVault);
  $("forgot-link").addEventListener("click", () => openRecoverModal("vault"));
  $("totp-forgot-link").addEventListener("click", () => openRecoverModal("totp"));
  $("recover-form").addEventListener("submit", submitRecover);
  $("recovery-copy").addEventListener("click", copyRecoveryKey);
  $("recovery-done").addEventListener("click", recoveryDone);
  onEnter($("create-pw"), createVault);
  onEnter($("create-pw2"), createVault);
  onEnter($("unlock-pw"), unlockVault);
}
