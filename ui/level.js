// What protects each store: the level dialog, the change-password dialog,
// and the recovery-key menus with their renewal period.
import { t, errText, levelDesc, levelKey } from "./lang.js";
import {
  $, invoke, withButton, closeAllMenus, readPref, writePref, removePref, leadingInt, positionMenu, currentLevel,
  refreshLevel, updateSettingsLevel, closeDialog,
} from "./core.js";
import {
  RECOVERY_TARGETS, hasRecovery, updateRecoverySetting, markRecoveryRotated, newRecoveryKey, showRecoveryCode,
} from "./recovery.js";

let pendingLevel = "normal";
let passwordTarget = "vault";

function submitButton(formId) {
  return $(formId).querySelector("button[type=submit]");
}

// ---- Level dialog ----

function selectPendingLevel(level) {
  pendingLevel = levelKey(level);
  for (const button of $("level-modal-picker").querySelectorAll(".level")) {
    button.classList.toggle("is-active", button.dataset.level === pendingLevel);
  }
  $("level-modal-desc").textContent = levelDesc(pendingLevel);
}

function openLevelModal() {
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
  closeDialog("level");
  await refreshLevel();
  updateSettingsLevel();
}

// ---- Change-password dialog ----

function openPasswordModal(target) {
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
  closeDialog("password");
}

// ---- Recovery keys ----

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

async function toggleRecoveryMenu(target, btn) {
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

async function runRecoverySetup(target) {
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

async function disableRecovery(target) {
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

function changeRecoveryRotate(target, value) {
  const row = RECOVERY_TARGETS[target];
  const months = leadingInt(value) ?? 0;
  writePref(row.kMonths, String(months));
  if (months > 0 && readPref(row.kAt) === null) writePref(row.kAt, String(Date.now()));
  removePref(row.kSnooze);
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
}
