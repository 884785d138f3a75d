// The entry list: the page's copy of the vault's lists, search, favourites,
// groups (collapse, pin, rename, delete), the row menus and drag and drop.
// Rows are found by comparing data attributes, never through a selector
// built from a name or an id.
import { t, errText } from "./lang.js";
import { icon, ICON_DOTS, ICON_CARET, ICON_STAR } from "./icons.js";
import {
  $, invoke, pageState as ps, closeAllMenus, closeModal, closeGroupModal, refreshLevel,
  setPwnedIndicator, writePref,
} from "./main.js";
import { renderDetail, loadDetailSecret, resetDetailSecret } from "./detail.js";
import { openModal } from "./editor.js";

let dragKind = null;
let dragId = null;
let dragGroup = null;

// ---- Reload and drawing ----

export async function renderVault() {
  await refreshLevel();
  ps.groups = await invoke("list_groups");
  ps.favGroups = await invoke("list_group_favorites");
  ps.entries = await invoke("list_entries");
  drawEntries();
  renderDetail();
}

export function matches(entry, query) {
  if (query === "") return true;
  const q = query.toLowerCase();
  return String(entry.name ?? "").toLowerCase().includes(q) || String(entry.username ?? "").toLowerCase().includes(q);
}

function searching() {
  return ps.filterText.trim() !== "";
}

// The group an entry is drawn under: an entry whose group is not in the
// group list is drawn (and dropped on) as ungrouped rather than vanishing.
function shownGroup(group) {
  return group && ps.groups.includes(group) ? group : "";
}

function menuButton(className, action, label) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.dataset.action = action;
  button.setAttribute("aria-label", label);
  button.append(icon(ICON_DOTS));
  return button;
}

function hiddenMenu() {
  const menu = document.createElement("div");
  menu.className = "menu";
  menu.hidden = true;
  return menu;
}

function countPill(count) {
  const pill = document.createElement("span");
  pill.className = "group__count";
  pill.textContent = String(count);
  return pill;
}

// Entry rows are cloned from one prepared row and kept per entry object, so
// that a search keystroke over a large vault moves rows instead of building
// them. A new list from the back end brings new objects and so new rows.
let rowPrototype = null;
let rowCache = new WeakMap();

function newEntryRow(entry, label) {
  if (rowPrototype?.label !== label) {
    const row = document.createElement("li");
    row.dataset.action = "select";
    const name = document.createElement("span");
    name.className = "entry__name";
    const actions = document.createElement("div");
    actions.className = "entry__actions";
    actions.append(menuButton("entry__menu-btn", "entry-menu", label), hiddenMenu());
    row.append(name, actions);
    rowPrototype = { label, row };
    rowCache = new WeakMap();
  }
  const row = rowPrototype.row.cloneNode(true);
  row.dataset.id = entry.id;
  row.lastChild.firstChild.dataset.id = entry.id;
  row.firstChild.textContent = entry.name;
  if (entry.favorite) row.prepend(icon(ICON_STAR, "entry__star"));
  return row;
}

function buildEntryRow(entry, grouped, draggable) {
  const label = t("title.actions");
  let cached = rowCache.get(entry);
  if (!cached || cached.favorite !== entry.favorite || rowPrototype?.label !== label) {
    cached = { favorite: entry.favorite, row: newEntryRow(entry, label) };
    rowCache.set(entry, cached);
  }
  const { row } = cached;
  let className = grouped ? "entry entry--grouped" : "entry";
  if (entry.id === ps.selectedEntryId) className += " is-selected";
  if (row.className !== className) row.className = className;
  if (row.draggable !== draggable) row.draggable = draggable;
  // Every redraw leaves the row's menu closed and empty.
  const menu = row.lastChild.lastChild;
  if (menu.firstChild || !menu.hidden) {
    menu.replaceChildren();
    menu.hidden = true;
  }
  return row;
}

// Marks the items of `seq` (numbers, -1 for none) that form one longest
// strictly increasing run.
function longestRun(seq) {
  const tails = [];
  const prev = new Array(seq.length).fill(-1);
  for (let i = 0; i < seq.length; i++) {
    if (seq[i] < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]] < seq[i]) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) prev[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const inRun = new Array(seq.length).fill(false);
  for (let i = tails.at(-1) ?? -1; i >= 0; i = prev[i]) inRun[i] = true;
  return inRun;
}

// Brings the list's children to `rows` in order with the fewest moves: rows
// that keep their relative order stay where they are, so that a keystroke
// in the search field costs what it changes, not the size of the vault.
function placeRows(list, rows) {
  const old = [...list.children];
  const oldIndex = new Map(old.map((el, i) => [el, i]));
  const keep = new Set(rows);
  for (const child of old) if (!keep.has(child)) child.remove();
  const stays = longestRun(rows.map((row) => oldIndex.get(row) ?? -1));
  let next = null;
  for (let i = rows.length - 1; i >= 0; i--) {
    if (!stays[i]) list.insertBefore(rows[i], next);
    next = rows[i];
  }
}

function buildGroupHeader(name, count, collapsed, draggable) {
  const row = document.createElement("li");
  row.className = collapsed ? "group is-collapsed" : "group";
  row.dataset.group = name;
  row.draggable = draggable;
  const toggle = document.createElement("button");
  toggle.type = "button";
  toggle.className = "group__toggle";
  toggle.dataset.action = "toggle-group";
  toggle.dataset.group = name;
  toggle.append(icon(ICON_CARET));
  if (ps.favGroups.includes(name)) toggle.append(icon(ICON_STAR, "group__star"));
  const label = document.createElement("span");
  label.className = "group__name";
  label.textContent = name;
  toggle.append(label, countPill(count));
  const actions = document.createElement("div");
  actions.className = "group__actions";
  const button = menuButton("group__menu-btn", "group-menu", t("title.groupActions"));
  button.dataset.group = name;
  actions.append(button, hiddenMenu());
  row.append(toggle, actions);
  return row;
}

function buildFavHeader(count) {
  const row = document.createElement("li");
  row.className = "group group--fav";
  const label = document.createElement("span");
  label.className = "group__toggle group__toggle--static";
  const text = document.createElement("span");
  text.className = "group__name";
  text.textContent = t("fav.title");
  label.append(icon(ICON_STAR, "group__star"), text, countPill(count));
  row.append(label);
  return row;
}

export function drawEntries() {
  $("vault-err").textContent = "";
  const isSearch = searching();
  const draggable = !isSearch;
  const shown = ps.filterText === "" ? ps.entries : ps.entries.filter((entry) => matches(entry, ps.filterText));
  const rows = [];
  let pool = shown;
  if (!isSearch) {
    const favourites = shown.filter((entry) => entry.favorite);
    if (favourites.length) {
      rows.push(buildFavHeader(favourites.length));
      for (const entry of favourites) rows.push(buildEntryRow(entry, true, draggable));
    }
    pool = shown.filter((entry) => !entry.favorite);
  }
  const members = new Map(ps.groups.map((name) => [name, []]));
  for (const entry of pool) {
    const list = entry.group ? members.get(entry.group) : undefined;
    if (list) list.push(entry);
    else rows.push(buildEntryRow(entry, false, draggable));
  }
  const order = isSearch
    ? ps.groups
    : [...ps.groups.filter((g) => ps.favGroups.includes(g)), ...ps.groups.filter((g) => !ps.favGroups.includes(g))];
  for (const name of order) {
    const list = members.get(name);
    if (isSearch && list.length === 0) continue;
    const collapsed = !isSearch && ps.collapsedGroups.has(name);
    rows.push(buildGroupHeader(name, list.length, collapsed, draggable));
    if (!collapsed) for (const entry of list) rows.push(buildEntryRow(entry, true, draggable));
  }
  placeRows($("entry-list"), rows);
  $("vault-empty").hidden = rows.length > 0;
}

export function onSearch() {
  ps.filterText = $("search").value;
  drawEntries();
}

// ---- Selection ----

export function selectEntry(id) {
  closeModal();
  ps.editingId = null;
  ps.selectedEntryId = id;
  resetDetailSecret();
  drawEntries();
  renderDetail();
  return loadDetailSecret();
}

// ---- Menus ----

// Places a visible fixed-position menu under its button, or above it when
// there is no room below, never closer than 8 px to the top or left edge.
export function positionMenu(menu, btn) {
  const rect = btn.getBoundingClientRect();
  const height = menu.offsetHeight;
  const width = menu.offsetWidth;
  let top = rect.bottom + 4;
  if (top + height > window.innerHeight - 8) top = rect.top - height - 4;
  if (top < 8) top = 8;
  let left = rect.right - width;
  if (left < 8) left = 8;
  menu.style.top = `${top}px`;
  menu.style.left = `${left}px`;
}

export function menuItem(label, action, danger) {
  const item = document.createElement("button");
  item.type = "button";
  item.className = danger ? "menu__item danger" : "menu__item";
  item.dataset.action = action;
  item.textContent = label;
  return item;
}

// Opens the menu that sits next to btn, filled with items; a second click closes it.
export function toggleMenu(btn, items) {
  const menu = btn.parentElement.querySelector(".menu");
  const wasHidden = menu.hidden;
  closeAllMenus();
  if (!wasHidden) return;
  menu.replaceChildren(...items());
  menu.hidden = false;
  positionMenu(menu, btn);
}

function menuOf(el) {
  return el.closest(".menu");
}

// ---- Row and group operations ----

async function reloadShowing(failure) {
  let shown = failure;
  try {
    await renderVault();
  } catch (e) {
    shown ??= e;
  }
  if (shown !== null) $("vault-err").textContent = errText(shown);
}

async function startEditEntry(id) {
  const entry = ps.entries.find((e) => e.id === id);
  if (!entry) return;
  $("vault-err").textContent = "";
  let password;
  try {
    password = await invoke("reveal_password", { id });
  } catch (e) {
    // Opening with an empty password would wipe the stored one on save.
    $("vault-err").textContent = errText(e);
    return;
  }
  openModal(entry, password);
}

async function deleteEntryById(id) {
  $("vault-err").textContent = "";
  let failure = null;
  try {
    await invoke("delete_entry", { id });
  } catch (e) {
    failure = e;
  }
  if (id === ps.selectedEntryId) {
    ps.selectedEntryId = null;
    ps.detailRevealed = false;
    ps.detailPassword = null;
  }
  setPwnedIndicator("none");
  await reloadShowing(failure);
}

function saveCollapsed() {
  writePref("collapsedGroups", JSON.stringify([...ps.collapsedGroups]));
}

function toggleGroup(name) {
  if (ps.collapsedGroups.has(name)) ps.collapsedGroups.delete(name);
  else ps.collapsedGroups.add(name);
  saveCollapsed();
  drawEntries();
}

async function toggleGroupFavorite(name) {
  $("vault-err").textContent = "";
  let pinned;
  try {
    pinned = await invoke("toggle_group_favorite", { name });
  } catch (e) {
    $("vault-err").textContent = errText(e);
    return;
  }
  if (pinned === true) {
    if (!ps.favGroups.includes(name)) ps.favGroups = [...ps.favGroups, name];
  } else {
    ps.favGroups = ps.favGroups.filter((g) => g !== name);
  }
  drawEntries();
}

async function doDeleteGroup(name) {
  $("vault-err").textContent = "";
  let failure = null;
  try {
    await invoke("delete_group", { name });
  } catch (e) {
    failure = e;
  }
  ps.collapsedGroups.delete(name);
  saveCollapsed();
  await reloadShowing(failure);
}

export function openGroupModal(existing) {
  ps.renamingGroup = existing ?? null;
  $("group-modal-title").textContent = t(ps.renamingGroup === null ? "group.newTitle" : "group.renameTitle");
  $("group-name").value = ps.renamingGroup ?? "";
  $("group-err").textContent = "";
  $("group-modal").hidden = false;
  $("group-name").focus();
}

async function submitGroup(event) {
  event.preventDefault();
  const button = $("group-form").querySelector("button[type=submit]");
  if (button.disabled) return;
  const err = $("group-err");
  err.textContent = "";
  const name = $("group-name").value.trim();
  if (name === "") {
    err.textContent = t("val.groupRequired");
    return;
  }
  const from = ps.renamingGroup;
  button.disabled = true;
  try {
    if (from === null) {
      await invoke("create_group", { name });
    } else {
      await invoke("rename_group", { from, to: name });
      if (ps.collapsedGroups.delete(from)) {
        ps.collapsedGroups.add(name);
        saveCollapsed();
      }
    }
  } catch (e) {
    err.textContent = errText(e);
    return;
  } finally {
    button.disabled = false;
  }
  closeGroupModal();
  await reloadShowing(null);
}

// ---- Clicks ----

function onListClick(event) {
  const el = event.target instanceof Element ? event.target.closest("[data-action]") : null;
  if (!el || !$("entry-list").contains(el)) return;
  const id = el.closest(".entry")?.dataset.id;
  const group = el.closest(".group")?.dataset.group;
  switch (el.dataset.action) {
    case "select":
      selectEntry(el.dataset.id);
      break;
    case "entry-menu":
      toggleMenu(el, () => [menuItem(t("btn.edit"), "edit-entry-row"), menuItem(t("btn.delete"), "delete-entry-row", true)]);
      break;
    case "edit-entry-row":
      closeAllMenus();
      startEditEntry(id);
      break;
    case "delete-entry-row":
      menuOf(el).replaceChildren(menuItem(t("btn.confirm"), "confirm-del-row", true), menuItem(t("btn.cancel"), "cancel-del-row"));
      break;
    case "confirm-del-row":
      closeAllMenus();
      deleteEntryById(id);
      break;
    case "toggle-group":
      toggleGroup(el.dataset.group);
      break;
    case "group-menu":
      toggleMenu(el, () => [
        menuItem(t(ps.favGroups.includes(group) ? "group.unpin" : "group.pin"), "toggle-group-fav"),
        menuItem(t("btn.rename"), "rename-group"),
        menuItem(t("btn.delete"), "delete-group", true),
      ]);
      break;
    case "toggle-group-fav":
      closeAllMenus();
      toggleGroupFavorite(group);
      break;
    case "rename-group":
      closeAllMenus();
      openGroupModal(group);
      break;
    case "delete-group":
      menuOf(el).replaceChildren(menuItem(t("btn.delete"), "confirm-del-group", true), menuItem(t("btn.cancel"), "cancel-del-group"));
      break;
    case "confirm-del-group":
      closeAllMenus();
      doDeleteGroup(group);
      break;
    case "cancel-del-row":
    case "cancel-del-group":
      closeAllMenus();
      break;
    default:
      break;
  }
}

// ---- Drag and drop ----

function rowAt(target) {
  const row = target instanceof Element ? target.closest("li") : null;
  return row && row.parentElement === $("entry-list") ? row : null;
}

const isEntryRow = (row) => row?.classList.contains("entry") === true;
const isGroupHeader = (row) => row?.classList.contains("group") === true && row.dataset.group !== undefined;
const isFavHeader = (row) => row?.classList.contains("group--fav") === true;

function clearDropMarks() {
  for (const el of $("entry-list").querySelectorAll(".drop-before, .drop-into")) {
    el.classList.remove("drop-before", "drop-into");
  }
}

function resetDrag() {
  dragKind = null;
  dragId = null;
  dragGroup = null;
}

function onDragStart(event) {
  const row = rowAt(event.target);
  if (isEntryRow(row)) {
    dragKind = "entry";
    dragId = row.dataset.id;
  } else if (isGroupHeader(row)) {
    dragKind = "group";
    dragGroup = row.dataset.group;
  } else {
    return;
  }
  event.dataTransfer.effectAllowed = "move";
  row.classList.add("is-dragging");
  try {
    event.dataTransfer.setData("text/plain", dragKind === "entry" ? dragId : dragGroup);
  } catch {
    // The drag works without its text.
  }
}

function onDragOver(event) {
  if (dragKind === null) return;
  event.preventDefault();
  clearDropMarks();
  const row = rowAt(event.target);
  // The favourites header names no group: nothing can be dropped on it.
  if (isFavHeader(row)) {
    event.dataTransfer.dropEffect = "none";
    return;
  }
  event.dataTransfer.dropEffect = "move";
  if (dragKind === "group") {
    if (isGroupHeader(row) && row.dataset.group !== dragGroup) row.classList.add("drop-before");
  } else if (isEntryRow(row)) {
    if (row.dataset.id !== dragId) row.classList.add("drop-before");
  } else if (isGroupHeader(row)) {
    row.classList.add("drop-into");
  }
}

function onDrop(event) {
  if (dragKind === null) return;
  event.preventDefault();
  const row = rowAt(event.target);
  const kind = dragKind;
  const id = dragId;
  const group = dragGroup;
  resetDrag();
  clearDropMarks();
  if (isFavHeader(row)) return;
  if (kind === "group") handleGroupDrop(group, row);
  else handleEntryDrop(id, row);
}

function onDragEnd() {
  resetDrag();
  for (const el of document.querySelectorAll(".is-dragging")) el.classList.remove("is-dragging");
  clearDropMarks();
}

function lastIndexWhere(items, test) {
  for (let i = items.length - 1; i >= 0; i--) if (test(items[i])) return i;
  return -1;
}

export async function handleEntryDrop(id, target) {
  if (!id) return;
  if (isEntryRow(target) && target.dataset.id === id) return;
  const order = ps.entries.map((entry) => ({ id: entry.id, group: entry.group ?? "" }));
  const from = order.findIndex((item) => item.id === id);
  if (from < 0) return;
  const [item] = order.splice(from, 1);
  if (isEntryRow(target)) {
    const at = order.findIndex((other) => other.id === target.dataset.id);
    if (at < 0) return;
    item.group = shownGroup(order[at].group);
    order.splice(at, 0, item);
  } else if (isGroupHeader(target)) {
    const name = target.dataset.group;
    item.group = name;
    const last = lastIndexWhere(order, (other) => other.group === name);
    order.splice(last < 0 ? order.length : last + 1, 0, item);
  } else {
    item.group = "";
    const last = lastIndexWhere(order, (other) => shownGroup(other.group) === "");
    order.splice(last + 1, 0, item);
  }
  let failure = null;
  try {
    await invoke("reorder_entries", { order });
  } catch (e) {
    failure = e;
  }
  await reloadShowing(failure);
}

export async function handleGroupDrop(name, target) {
  if (!name || !ps.groups.includes(name)) return;
  const order = ps.groups.filter((g) => g !== name);
  let at = order.length;
  if (isGroupHeader(target)) {
    if (target.dataset.group === name) return;
    const i = order.indexOf(target.dataset.group);
    if (i >= 0) at = i;
  } else if (isEntryRow(target)) {
    const entry = ps.entries.find((e) => e.id === target.dataset.id);
    const i = entry?.group ? order.indexOf(entry.group) : -1;
    if (i >= 0) at = i;
  }
  order.splice(at, 0, name);
  let failure = null;
  try {
    await invoke("reorder_groups", { order });
  } catch (e) {
    failure = e;
  }
  await reloadShowing(failure);
}

export function bindEntries() {
  const list = $("entry-list");
  list.addEventListener("click", onListClick);
  list.addEventListener("dragstart", onDragStart);
  list.addEventListener("dragover", onDragOver);
  list.addEventListener("drop", onDrop);
  list.addEventListener("dragend", onDragEnd);
  $("add-btn").addEventListener("click", () => openModal(null, ""));
  $("add-group-btn").addEventListener("click", () => openGroupModal(null));
  $("group-form").addEventListener("submit", submitGroup);
}
