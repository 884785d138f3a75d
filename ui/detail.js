// The detail pane of the selected entry: reveal, copy with delayed clearing,
// strength, last change, the renewal warning, the leak check and
// regeneration, favourite, edit and delete.
import { t, errText, relativeTime } from "./lang.js";
import { icon, iconButton, ICON_DOTS, ICON_STAR, ICON_EYE, ICON_EYE_OFF, ICON_COPY, ICON_CHECK } from "./icons.js";
import {
  $, invoke, DOTS, pageState as ps, hooks, closeAllMenus, setPwnedIndicator, toggleMenu, menuItem, vaultCall,
  vaultChange,
} from "./core.js";
import { startEdit, strengthValue } from "./editor.js";
import { isEntryPwOld } from "./pwage.js";

const CLEAR_CLIPBOARD_MS = 20000;
const CHECK_ICON_MS = 1500;

// Indexes of the secret custom fields shown in clear.
let revealedFields = new Set();

export function resetDetailSecret() {
  ps.detailRevealed = false;
  ps.detailPassword = null;
  revealedFields = new Set();
}

function selectedEntry() {
  return ps.entries.find((e) => e.id === ps.selectedEntryId);
}

// ---- Drawing ----

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function fieldRow(label, ...content) {
  const row = el("div", "detail__field");
  row.append(el("span", "detail__label", label), ...content);
  return row;
}

function buildHead(entry) {
  const head = el("div", "detail__head");
  const text = el("div", "detail__headtext");
  text.append(el("h2", "detail__name", entry.name));
  if (entry.url) text.append(el("div", "detail__url", entry.url));
  const actions = el("div", "detail__actions");
  const favLabel = t(entry.favorite ? "title.unfavorite" : "title.favorite");
  const fav = iconButton(entry.favorite ? "detail__fav is-on" : "detail__fav", "toggle-fav", favLabel, ICON_STAR);
  fav.title = favLabel;
  const menu = el("div", "menu");
  menu.hidden = true;
  actions.append(fav, iconButton("detail__menu-btn", "detail-menu", t("title.actions"), ICON_DOTS), menu);
  head.append(text, actions);
  return head;
}

function buildPasswordRow() {
  const shown = ps.detailRevealed && ps.detailPassword !== null;
  const box = el("div", "detail__pw");
  box.append(
    el("span", "detail__pw-val", shown ? ps.detailPassword : DOTS),
    iconButton("detail__ico", "reveal", t("title.revealPassword"), ps.detailRevealed ? ICON_EYE_OFF : ICON_EYE),
    iconButton("detail__ico", "copy", t("btn.copy"), ICON_COPY),
  );
  return fieldRow(t("detail.password"), box);
}

function buildCustomField(field, index) {
  const hidden = field.secret === true && !revealedFields.has(index);
  const box = el("div", "detail__pw");
  box.append(el("span", "detail__pw-val", hidden ? DOTS : String(field.value ?? "")));
  if (field.secret === true) {
    const reveal = iconButton("detail__ico", "reveal-field", t("entry.fieldSecret"), hidden ? ICON_EYE : ICON_EYE_OFF);
    reveal.dataset.i = String(index);
    box.append(reveal);
  }
  const copy = iconButton("detail__ico", "copy-field", t("btn.copy"), ICON_COPY);
  copy.dataset.i = String(index);
  box.append(copy);
  return fieldRow(field.label ? String(field.label) : "-", box);
}

export function renderDetail() {
  const pane = $("detail");
  const entry = selectedEntry();
  if (!entry) {
    pane.replaceChildren(el("div", "detail__placeholder", ps.entries.length ? t("detail.select") : ""));
    delete pane.dataset.entryId;
    return;
  }
  const head = buildHead(entry);
  const parts = [head, el("div", "detail__rule")];
  if (entry.username) {
    const box = el("div", "detail__copyrow");
    const copy = iconButton("detail__ico", "copy-username", t("title.copyUsername"), ICON_COPY);
    box.append(el("span", "detail__ident", entry.username), copy);
    parts.push(fieldRow(t("detail.identifiant"), box));
  }
  const hasPassword = typeof ps.detailPassword === "string" && ps.detailPassword !== "";
  if (entry.kind !== "note") {
    parts.push(buildPasswordRow());
    if (hasPassword) parts.push(fieldRow(t("detail.strength"), strengthValue(ps.detailPassword)));
  }
  if (entry.note) parts.push(fieldRow(t("detail.note"), el("div", "detail__pw-val detail__note-val", entry.note)));
  (entry.fields ?? []).forEach((field, index) => {
    if (field.label || field.value) parts.push(buildCustomField(field, index));
  });
  parts.push(el("div", "detail__meta", t("detail.lastChange", { v: relativeTime(entry.modified) ?? t("detail.unknown") })));
  if (isEntryPwOld(entry)) parts.push(el("div", "detail__oldwarn", t("detail.pwOld")));
  if (hasPassword) {
    const leak = el("div", "detail__leak");
    const check = el("button", "btn btn--ghost btn--sm", t("detail.checkLeaks"));
    check.type = "button";
    check.dataset.action = "check-pwned";
    const result = el("span", "detail__leak-result");
    result.id = "leak-result";
    leak.append(check, result);
    parts.push(leak);
  }
  // The same entry drawn again (its password arrived): a menu opened
  // meanwhile stays open.
  const openMenu = pane.dataset.entryId === entry.id ? pane.querySelector(".detail__actions > .menu:not([hidden])") : null;
  pane.replaceChildren(...parts);
  pane.dataset.entryId = entry.id;
  if (openMenu) head.querySelector(".menu").replaceWith(openMenu);
}

// ---- Operations ----

// Fetches the selection's password; an answer for an entry that is no
// longer selected is dropped.
export async function loadDetailSecret() {
  const id = ps.selectedEntryId;
  if (id === null) return;
  let password = null;
  try {
    password = await invoke("reveal_password", { id });
  } catch {
    password = null;
  }
  if (ps.selectedEntryId !== id) return;
  ps.detailPassword = typeof password === "string" ? password : null;
  renderDetail();
}

function flashCopied(btn) {
  btn.replaceChildren(icon(ICON_CHECK));
  setTimeout(() => {
    if (btn.isConnected) btn.replaceChildren(icon(ICON_COPY));
  }, CHECK_ICON_MS);
}

function clearClipboardLater() {
  setTimeout(() => invoke("clear_clipboard").catch(() => {}), CLEAR_CLIPBOARD_MS);
}

async function copyDetail(btn) {
  const id = ps.selectedEntryId;
  if (id === null || !(await vaultCall("copy_password", { id }))) return;
  flashCopied(btn);
  clearClipboardLater();
}

async function copyText(text, btn, secret) {
  if (!(await vaultCall("copy_text", { text }))) return;
  flashCopied(btn);
  if (secret) clearClipboardLater();
}

function copyUsername(btn) {
  const entry = selectedEntry();
  if (entry) copyText(entry.username, btn, false);
}

function copyFieldValue(index, btn) {
  const field = selectedEntry()?.fields?.[index];
  if (field) copyText(String(field.value ?? ""), btn, field.secret === true);
}

async function toggleFavorite() {
  const id = ps.selectedEntryId;
  if (id === null) return;
  const answer = await vaultCall("toggle_favorite", { id });
  if (!answer) return;
  const entry = ps.entries.find((e) => e.id === id);
  if (entry) entry.favorite = answer.value === true;
  hooks.drawEntries();
  renderDetail();
}

async function checkPwned(btn) {
  const id = ps.selectedEntryId;
  const result = $("leak-result");
  if (id === null || !result) return;
  for (const old of result.parentElement.querySelectorAll("[data-action=regen-detail]")) old.remove();
  result.className = "detail__leak-result";
  result.textContent = t("leak.checking");
  btn.disabled = true;
  try {
    const n = await invoke("check_pwned", { id });
    if (n > 0) {
      result.textContent = t(n === 1 ? "leak.seenOne" : "leak.seenMany", { n });
      result.classList.add("is-bad");
      const block = result.parentElement;
      if (!block.querySelector("[data-action=regen-detail]")) {
        const regen = el("button", "btn btn--ghost btn--sm", t("detail.replaceGen"));
        regen.type = "button";
        regen.dataset.action = "regen-detail";
        block.append(regen);
      }
    } else {
      result.textContent = t("leak.none");
      result.classList.add("is-good");
    }
  } catch (e) {
    result.textContent = errText(e);
    result.classList.add("is-bad");
  } finally {
    btn.disabled = false;
  }
}

async function regenDetail(btn) {
  const id = ps.selectedEntryId;
  if (id === null) return;
  btn.disabled = true;
  btn.textContent = t("load.generating");
  try {
    const password = await invoke("regenerate_password", { id });
    // Another entry may have been selected meanwhile: never show this password for it.
    if (ps.selectedEntryId === id) {
      ps.detailPassword = password;
      ps.detailRevealed = true;
    }
    setPwnedIndicator("none");
    await hooks.renderVault();
  } catch (e) {
    $("vault-err").textContent = errText(e);
    btn.disabled = false;
    btn.textContent = t("detail.replaceGen");
  }
}

function startEditDetail() {
  const entry = selectedEntry();
  if (entry) startEdit(entry, ps.detailPassword);
}

// Deletes an entry; the vault is drawn again whatever the answer.
export function deleteEntry(id) {
  return vaultChange("delete_entry", { id }, () => {
    if (id === ps.selectedEntryId) {
      ps.selectedEntryId = null;
      ps.detailRevealed = false;
      ps.detailPassword = null;
    }
    setPwnedIndicator("none");
  });
}

function onDetailClick(event) {
  const target = event.target instanceof Element ? event.target.closest("[data-action]") : null;
  if (!target || !$("detail").contains(target)) return;
  switch (target.dataset.action) {
    case "reveal":
      ps.detailRevealed = !ps.detailRevealed;
      renderDetail();
      break;
    case "copy":
      copyDetail(target);
      break;
    case "copy-username":
      copyUsername(target);
      break;
    case "detail-menu":
      toggleMenu(target, () => [menuItem(t("btn.edit"), "edit-entry"), menuItem(t("btn.delete"), "delete-entry", true)]);
      break;
    case "edit-entry":
      closeAllMenus();
      startEditDetail();
      break;
    case "delete-entry":
      target.closest(".menu").replaceChildren(menuItem(t("btn.confirm"), "confirm-del-entry", true), menuItem(t("btn.cancel"), "cancel-del-entry"));
      break;
    case "confirm-del-entry":
      closeAllMenus();
      deleteEntry(ps.selectedEntryId);
      break;
    case "cancel-del-entry":
      closeAllMenus();
      break;
    case "check-pwned":
      checkPwned(target);
      break;
    case "regen-detail":
      regenDetail(target);
      break;
    case "toggle-fav":
      toggleFavorite();
      break;
    case "reveal-field": {
      const index = Number(target.dataset.i);
      if (revealedFields.has(index)) revealedFields.delete(index);
      else revealedFields.add(index);
      renderDetail();
      break;
    }
    case "copy-field":
      copyFieldValue(Number(target.dataset.i), target);
      break;
    default:
      break;
  }
}

export function bindDetail() {
  $("detail").addEventListener("click", onDetailClick);
}
