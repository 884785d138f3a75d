// The update check (after start and on demand), the update dialog and the
// installation. Version and notes come from outside: shown as text only.
import { t, errText } from "./lang.js";
import { $, invoke } from "./core.js";

export async function checkForUpdates(manual) {
  const status = $("update-status");
  if (manual) status.textContent = t("update.checking");
  let info;
  try {
    info = await invoke("check_update");
  } catch (e) {
    if (manual) status.textContent = errText(e);
    return;
  }
  if (info) {
    if (manual) status.textContent = "";
    openUpdateModal(info);
  } else if (manual) {
    status.textContent = t("update.upToDate");
  }
}

function openUpdateModal(info) {
  $("update-desc").textContent = t("update.available", { v: info.version });
  const notes = String(info.notes ?? "").trim();
  const box = $("update-notes");
  box.textContent = notes;
  box.hidden = notes === "";
  $("update-progress").textContent = "";
  $("update-now").disabled = false;
  $("update-modal").hidden = false;
}

async function runUpdateInstall() {
  const button = $("update-now");
  button.disabled = true;
  $("update-progress").textContent = t("update.installing");
  try {
    await invoke("install_update");
  } catch (e) {
    button.disabled = false;
    $("update-progress").textContent = errText(e);
  }
}

export function bindUpdates() {
  $("update-check-btn").addEventListener("click", () => checkForUpdates(true));
  $("update-now").addEventListener("click", runUpdateInstall);
}
