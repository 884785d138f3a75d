// The way into and out of the vault: creating it or joining a shared one,
// unlocking, the recover-access dialog of both stores, and locking.
import { t, errText } from "./lang.js";
import {
  $, invoke, withButton, show, onEnter, switchSpace, pageState, hooks, autoSync, refreshForgotLink, clearVaultMemory,
  closeModal, closeAllMenus, refreshLevel, setPwnedIndicator, closeDialog,
} from "./core.js";
import { RECOVERY_TARGETS, markRecoveryRotated, checkRecoveryRotation, showRecoveryCode } from "./recovery.js";

// The store the recover-access dialog works on.
let recoverTarget = "vault";

async function enterVault() {
  await hooks.renderVault();
  show("vault");
}

function clearCreateFields() {
  $("create-pw").value = "";
  $("create-pw2").value = "";
}

async function createVault() {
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

async function joinDevice() {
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

// ---- Unlocking and locking ----

async function unlockVault() {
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
      await hooks.renderVault();
      show("vault");
      checkRecoveryRotation("vault").catch(() => {});
    });
  } catch (e) {
    field.value = "";
    err.textContent = errText(e);
  }
}

async function lockVault() {
  closeModal();
  closeDialog("group");
  closeDialog("level");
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

function openRecoverModal(target) {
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
  closeDialog("recover");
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
  onEnter($("create-pw"), createVault);
  onEnter($("create-pw2"), createVault);
  onEnter($("unlock-pw"), unlockVault);
}
