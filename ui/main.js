// The page's entry: connects the screens to the core, attaches the
// listeners of the page as a whole and runs the start-up sequence. What each
// part does lives in its own module; core.js holds what they share.
import { applyI18n, loadLang, useLang } from "./lang.js";
import { icon, SELECT_CHEVRON } from "./icons.js";
import { currentWindow } from "./host.js";
import {
  $, connect, route, switchSpace, routeQuietly, idleLock, onActivity, closeOverlays, closeAllMenus, applyTheme,
  currentTheme, selectLevel, updateTrayLabels, bindDialogClosers,
} from "./core.js";
import { bindRecovery, forgetRecoveryKey } from "./recovery.js";
import { bindAccess } from "./access.js";
import { bindLevel } from "./level.js";
import { bindEditor } from "./editor.js";
import { bindDetail, renderDetail, loadDetailSecret } from "./detail.js";
import { bindEntries, renderVault, drawEntries, selectEntry, onSearch } from "./entries.js";
import { bindTotp, forgetTotpEntries, renderTotp, startTotpTimer, stopTotpTimer } from "./totp.js";
import { bindHealth } from "./health.js";
import { bindSync, syncTick } from "./sync.js";
import { bindBackup } from "./backup.js";
import { bindUpdates, checkForUpdates } from "./updates.js";
import { bindSettings, updatesEnabled } from "./settings.js";

const SYNC_TICK_MS = 180000;
const UPDATE_CHECK_DELAY_MS = 2500;

connect({
  renderVault, drawEntries, selectEntry, renderDetail, loadDetailSecret,
  renderTotp, startTotpTimer, stopTotpTimer, forgetTotpEntries, forgetRecoveryKey,
});

// ---- Keyboard and pointer rules ----

function onKeyDown(event) {
  if (event.key === "Escape") {
    closeOverlays();
    return;
  }
  const modifier = event.ctrlKey || event.metaKey;
  if (modifier && (event.key === "l" || event.key === "L")) {
    if (!$("screen-vault").hidden || !$("screen-totp").hidden) {
      event.preventDefault();
      routeQuietly(idleLock());
    }
  }
}

const MENU_AREAS = ".group__actions, .detail__actions, .entry__actions, .setting__actions";

function onDocumentClick(event) {
  const target = event.target;
  if (!(target instanceof Element) || !target.isConnected) return;
  if (target.closest(MENU_AREAS)) return;
  closeAllMenus();
}

// ---- Start-up ----

function enhanceSelects() {
  for (const select of document.querySelectorAll("select.field")) {
    if (select.parentElement.classList.contains("select-wrap")) continue;
    const wrap = document.createElement("span");
    wrap.className = "select-wrap";
    if (select.id === "f-group") wrap.classList.add("select-wrap--full");
    select.replaceWith(wrap);
    wrap.append(select);
    const arrow = document.createElement("span");
    arrow.className = "select-wrap__arrow";
    arrow.append(icon(SELECT_CHEVRON));
    wrap.append(arrow);
    select.addEventListener("change", () => select.blur());
  }
}

function on(id, type, handler) {
  $(id).addEventListener(type, handler);
}

function bindWindowButtons() {
  let win;
  try {
    win = currentWindow();
  } catch {
    return;
  }
  const call = (op) => () => {
    Promise.resolve().then(() => win[op]()).catch(() => {});
  };
  on("win-min", "click", call("minimize"));
  on("win-max", "click", call("toggleMaximize"));
  on("win-close", "click", call("close"));
}

function bindListeners() {
  on("tab-passwords", "click", () => routeQuietly(switchSpace("passwords")));
  on("tab-totp", "click", () => routeQuietly(switchSpace("totp")));
  on("level-picker", "click", (event) => {
    const button = event.target instanceof Element ? event.target.closest(".level") : null;
    if (button) selectLevel(button.dataset.level);
  });
  on("search", "input", onSearch);
  on("entry-list", "scroll", closeAllMenus);
  on("detail", "scroll", closeAllMenus);
  bindDialogClosers();
  bindRecovery();
  bindAccess();
  bindLevel();
  bindEntries();
  bindDetail();
  bindEditor();
  setInterval(syncTick, SYNC_TICK_MS);
}

function start() {
  bindWindowButtons();
  bindListeners();
  bindTotp();
  bindHealth();
  bindSettings();
  bindSync();
  bindBackup();
  bindUpdates();
  document.addEventListener("click", onDocumentClick);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("keydown", onActivity);
  document.addEventListener("mousedown", onActivity);
  applyI18n();
  updateTrayLabels();
  applyTheme(currentTheme());
  enhanceSelects();
  selectLevel("normal");
  routeQuietly(route());
  if (updatesEnabled()) setTimeout(() => checkForUpdates(false), UPDATE_CHECK_DELAY_MS);
}

useLang(loadLang());

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();
