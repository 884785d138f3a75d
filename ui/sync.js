// The sync rows of the settings' Vault section and the browser integration
// rows of its General section. The page keeps none of this state: every
// refresh asks the back end.
import { t, errText, relativeTime } from "./lang.js";
import { $, invoke, withButton, pageState, hooks } from "./core.js";

// ---- Sync ----

export async function refreshSyncSetting() {
  const state = $("sync-state");
  const path = $("sync-path");
  const actions = $("sync-actions-row");
  let status;
  try {
    status = await invoke("sync_status");
  } catch {
    state.textContent = "";
    path.textContent = "";
    actions.hidden = true;
    return;
  }
  const button = $("sync-enable-btn");
  if (status.enabled) {
    state.textContent = t("sync.onDevice", { id: String(status.device ?? "").slice(0, 6) });
    path.textContent = status.dir;
    actions.hidden = false;
    button.textContent = t("sync.change");
  } else {
    state.textContent = t("sync.off");
    path.textContent = "";
    actions.hidden = true;
    button.textContent = t("sync.enable");
  }
}

async function enableSync() {
  const err = $("settings-err");
  err.textContent = "";
  try {
    await invoke("sync_enable");
    await refreshSyncSetting();
    await hooks.renderVault();
  } catch (e) {
    err.textContent = errText(e);
  }
}

async function disableSync() {
  try {
    await invoke("sync_disable");
    await refreshSyncSetting();
  } catch (e) {
    $("settings-err").textContent = errText(e);
  }
}

async function syncNow() {
  const button = $("sync-now-btn");
  try {
    await withButton(button, t("sync.syncing"), async () => {
      if (await invoke("sync_now")) await hooks.renderVault();
    });
  } catch (e) {
    $("settings-err").textContent = errText(e);
  }
}

// ---- Browser integration ----

function pairedRow(link) {
  const row = document.createElement("div");
  row.className = "browser-row";
  const text = document.createElement("span");
  text.textContent = `${link.label} \u00b7 ${relativeTime(link.created) ?? ""} `;
  const revoke = document.createElement("button");
  revoke.type = "button";
  revoke.className = "btn btn--ghost btn--sm";
  revoke.textContent = t("browser.revoke");
  revoke.addEventListener("click", () => revokeBrowser(link.id));
  row.append(text, revoke);
  return row;
}

export async function refreshBrowserSetting() {
  const on = (await invoke("bridge_installed")) === true;
  $("browser-state").textContent = t(on ? "browser.on" : "browser.off");
  $("browser-toggle-btn").textContent = t(on ? "browser.disable" : "browser.enable");
  $("browser-id-row").hidden = on;
  $("browser-pair-row").hidden = !on;
  const paired = $("browser-paired");
  paired.replaceChildren();
  if (!on) return;
  if (!(await invoke("bridge_serving"))) {
    paired.textContent = t("browser.notServing");
    return;
  }
  let links;
  try {
    links = await invoke("bridge_list");
  } catch (e) {
    paired.textContent = e === "e.locked" ? t("browser.unlockFirst") : errText(e);
    return;
  }
  if (links.length === 0) {
    paired.textContent = t("browser.none");
    return;
  }
  paired.replaceChildren(...links.map(pairedRow));
}

async function toggleBrowser() {
  const status = $("browser-status");
  status.textContent = "";
  try {
    if (await invoke("bridge_installed")) {
      await invoke("bridge_uninstall");
    } else {
      const extensionId = $("browser-id").value.trim();
      if (extensionId === "") {
        status.textContent = t("browser.noId");
        return;
      }
      await invoke("bridge_install", { extensionId });
    }
    await refreshBrowserSetting();
  } catch (e) {
    status.textContent = errText(e);
  }
}

async function pairBrowser() {
  const status = $("browser-status");
  try {
    await invoke("bridge_pair");
    status.textContent = t("browser.pairOpen");
  } catch (e) {
    status.textContent = errText(e);
  }
}

async function revokeBrowser(id) {
  try {
    await invoke("bridge_revoke", { id });
    await refreshBrowserSetting();
  } catch (e) {
    $("browser-status").textContent = errText(e);
  }
}

// The periodic pass: pulls what other devices changed and redraws the list
// only when it differs. Skipped while an entry is being edited.
export async function syncTick() {
  const edit = $("detail-edit");
  if (edit && !edit.hidden) return;
  try {
    if (!(await invoke("sync_now"))) return;
    const before = JSON.stringify(pageState.entries);
    const fresh = await invoke("list_entries");
    if (JSON.stringify(fresh) === before) return;
    pageState.entries = fresh;
    pageState.groups = await invoke("list_groups");
    pageState.favGroups = await invoke("list_group_favorites");
    hooks.drawEntries();
  } catch {
    // Background passes stay silent.
  }
}

export function bindSync() {
  $("sync-enable-btn").addEventListener("click", enableSync);
  $("sync-now-btn").addEventListener("click", syncNow);
  $("sync-disable-btn").addEventListener("click", disableSync);
  $("browser-toggle-btn").addEventListener("click", toggleBrowser);
  $("browser-pair-btn").addEventListener("click", pairBrowser);
}
