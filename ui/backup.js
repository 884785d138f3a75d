// Encrypted backup (export, two-click restore), CSV import and the printable
// emergency sheet, from the settings' Vault section.
import { t, errText } from "./lang.js";
import { $, invoke, withButton, hooks, switchSpace, closeDialog } from "./core.js";

export function backupStatus(msg, isError) {
  const line = $("backup-status");
  line.textContent = msg;
  line.classList.toggle("is-error", isError === true);
  line.classList.toggle("is-ok", isError !== true && msg !== "");
}

export function disarmRestore() {
  const button = $("restore-btn");
  button.dataset.confirm = "";
  button.classList.remove("btn--danger");
  button.textContent = t("backup.restore");
}

async function exportVault() {
  backupStatus("", false);
  try {
    const saved = await withButton($("export-btn"), t("backup.exporting"), () => invoke("export_vault"));
    if (saved) backupStatus(t("backup.exported"), false);
  } catch (e) {
    backupStatus(errText(e), true);
  }
}

async function restoreVault() {
  backupStatus("", false);
  const button = $("restore-btn");
  if (button.dataset.confirm !== "1") {
    button.dataset.confirm = "1";
    button.textContent = t("btn.confirm");
    button.classList.add("btn--danger");
    backupStatus(t("backup.confirmRestore"), true);
    return;
  }
  disarmRestore();
  let restored;
  try {
    restored = await invoke("restore_vault");
  } catch (e) {
    backupStatus(errText(e), true);
    return;
  }
  if (!restored) return;
  closeDialog("settings");
  // The routing finds the vault locked and shows the unlock screen.
  await switchSpace("passwords").catch(() => {});
}

async function importCsv() {
  backupStatus("", false);
  try {
    await withButton($("import-csv-btn"), t("backup.importing"), async () => {
      const count = await invoke("import_csv");
      if (count > 0) {
        await hooks.renderVault();
        backupStatus(t("backup.imported", { n: count }), false);
      }
    });
  } catch (e) {
    backupStatus(errText(e), true);
  }
}

async function openEmergencyModal() {
  let location = "";
  try {
    location = await invoke("vault_location");
  } catch {
    location = "";
  }
  $("emergency-location").textContent = location;
  let hasRecovery = false;
  try {
    hasRecovery = (await invoke("vault_has_recovery")) === true;
  } catch {
    hasRecovery = false;
  }
  $("emergency-recovery").textContent = t(hasRecovery ? "emergency.recoveryOn" : "emergency.recoveryOff");
  $("emergency-modal").hidden = false;
}

function printEmergency() {
  window.print();
}

export function bindBackup() {
  $("export-btn").addEventListener("click", exportVault);
  $("restore-btn").addEventListener("click", restoreVault);
  $("import-csv-btn").addEventListener("click", importCsv);
  $("emergency-btn").addEventListener("click", openEmergencyModal);
  $("emergency-print").addEventListener("click", printEmergency);
}
