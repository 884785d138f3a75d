// The settings dialog: filling it at each opening, its sections, the
// language, theme and auto-lock rows, start at login, the updates switch and
// the vault location. The rows of the other areas are filled by their own
// modules.
import { t, errText, applyI18n, levelDesc, setCurrentLang, lang } from "./lang.js";
import {
  $, invoke, readPref, writePref, leadingInt, idleSeconds, startIdleTimer, shownSpace, pageState, hooks,
  closeAllMenus, currentTheme, setTheme, currentLevel, applyLevel, refreshLevel, updateSettingsLevel,
  updateTrayLabels,
} from "./core.js";
import { pwRotateMonths } from "./pwage.js";
import { updateRecoverySetting } from "./recovery.js";
import { refreshSyncSetting, refreshBrowserSetting } from "./sync.js";
import { backupStatus, disarmRestore } from "./backup.js";

export function updatesEnabled() {
  return readPref("updates.on") !== "0";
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

// ---- Language ----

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
  $("level-desc").textContent = levelDesc(pageState.selectedLevel);
  updateTrayLabels();
  hooks.renderDetail();
}

// ---- Auto-lock and password renewal rows ----

function changeIdle() {
  writePref("idleSeconds", $("idle-select").value);
  startIdleTimer();
}

function changePwRotate() {
  writePref("pwRotateMonths", String(leadingInt($("pw-rotate").value) ?? 0));
}

function setSwitch(el, on) {
  el.classList.toggle("is-on", on);
  el.setAttribute("aria-checked", on ? "true" : "false");
}

async function isTrue(cmd) {
  try {
    return (await invoke(cmd)) === true;
  } catch {
    return false;
  }
}

async function applyAutostartToggle() {
  setSwitch($("autostart-switch"), await isTrue("get_autostart"));
}

async function toggleAutostart() {
  const wanted = $("autostart-switch").getAttribute("aria-checked") !== "true";
  try {
    await invoke("set_autostart", { enabled: wanted });
  } catch {
    // The switch below shows what the system reports.
  }
  await applyAutostartToggle();
}

async function applyUpdatesToggle() {
  setSwitch($("updates-switch"), updatesEnabled());
  $("update-status").textContent = "";
  const current = $("update-current");
  try {
    current.textContent = t("update.current", { v: await invoke("app_version") });
  } catch {
    current.textContent = "";
  }
}

function toggleUpdates() {
  writePref("updates.on", updatesEnabled() ? "0" : "1");
  applyUpdatesToggle();
}

async function fillVaultSection() {
  await refreshLevel();
  updateSettingsLevel();
  await updateRecoverySetting("vault");
  $("pw-rotate").value = String(pwRotateMonths());
  const path = $("settings-vault-path");
  try {
    path.textContent = await invoke("vault_location");
  } catch (e) {
    path.textContent = errText(e);
  }
  await refreshSyncSetting();
}

async function openSettings() {
  // Cleared at once, not after the answers below: a restore armed while the
  // dialog fills must stay armed.
  backupStatus("", false);
  disarmRestore();
  $("settings-modal").hidden = false;
  const err = $("settings-err");
  err.textContent = "";
  $("idle-select").value = String(idleSeconds());
  try {
    await applyAutostartToggle();
    await applyUpdatesToggle();
    await refreshBrowserSetting();
  } catch (e) {
    err.textContent = errText(e);
  }
  const vaultOpen = await isTrue("is_unlocked");
  const totpOpen = await isTrue("totp_is_unlocked");
  $("pw-settings-body").hidden = !vaultOpen;
  $("pw-settings-locked").hidden = vaultOpen;
  $("totp-settings-body").hidden = !totpOpen;
  $("totp-settings-locked").hidden = totpOpen;
  try {
    if (vaultOpen) await fillVaultSection();
    if (totpOpen) await updateRecoverySetting("totp");
  } catch (e) {
    err.textContent = errText(e);
  }
  showSettingsSection(shownSpace() === "totp" ? "totp" : "vault");
}

async function changeVaultLocation() {
  const err = $("settings-err");
  err.textContent = "";
  try {
    $("settings-vault-path").textContent = await invoke("change_vault_location");
  } catch (e) {
    err.textContent = errText(e);
  }
}

export function bindSettings() {
  $("open-settings-btn").addEventListener("click", openSettings);
  $("settings-nav").addEventListener("click", (event) => {
    const item = event.target instanceof Element ? event.target.closest(".settings-nav__item") : null;
    if (item) showSettingsSection(item.dataset.section);
  });
  const langSelect = $("lang-select");
  langSelect.addEventListener("change", () => setLang(langSelect.value));
  langSelect.value = lang;
  $("theme-toggle").addEventListener("click", () => setTheme(currentTheme() === "dark" ? "light" : "dark"));
  $("idle-select").addEventListener("change", changeIdle);
  $("pw-rotate").addEventListener("change", changePwRotate);
  $("autostart-switch").addEventListener("click", toggleAutostart);
  $("updates-switch").addEventListener("click", toggleUpdates);
  $("change-location-btn").addEventListener("click", changeVaultLocation);
}
