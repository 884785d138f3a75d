// The entry list: the page's copy of the vault's lists, search, favourites,
// groups (collapse, pin, rename, delete), the row menus and drag and drop.
// Rows are found by comparing data attributes, never through a selector
// built from a name or an id.
import { t, errText } from "./lang.js";
import { icon, iconButton, ICON_DOTS, ICON_CARET, ICON_STAR } from "./icons.js";
import {
  $, invoke, pageState as ps, closeAllMenus, closeModal, refreshLevel, writePref, toggleMenu, menuItem, closeDialog,
  vaultCall, vaultChange,
} from "./core.js";
import { renderDetail, loadDetailSecret, resetDetailSecret, deleteEntry } from "./detail.js";
import { openModal, startEdit } from "./editor.js";

let dragKind = null;
let dragId = null;
let dragGroup = null;
// The element a drag started from, kept in the list until the drag ends.
let dragSource = null;

// ---- Reload and drawing ----

export async function renderVault() {
  // Asked together: the list is drawn after one round trip, not four.
  const [, groups, favGroups, entries] = await Promise.all([
    refreshLevel(), invoke("list_groups"), invoke("list_group_favorites"), invoke("list_entries"),
  ]);
  ps.groups = groups;
  ps.favGroups = favGroups;
  ps.entries = entries;
  drawEntries();
  renderDetail();
}

// The lower-case names and user names of the list, made once when a list
// arrives (a reload or a sync brings a new one), so that no keystroke has to
// lower every entry's texts.
const lower = (text) => String(text ?? "").toLowerCase();
let searchList = null;
let searchNames = [];
let searchUsers = [];
// The last search, as positions in the list: a query that contains it can
// only match fewer of the same entries, so typing one more letter filters
// the last result, not the whole list.
let lastSearch = null;

function prepareSearch(entries) {
  if (searchList === entries) return;
  searchList = entries;
  searchNames = entries.map((entry) => lower(entry.name));
  searchUsers = entries.map((entry) => lower(entry.username));
  lastSearch = null;
}

function filtered(entries, query) {
  if (query === "") return entries;
  prepareSearch(entries);
  const q = lower(query);
  const hits = [];
  const test = (i) => {
    if (searchNames[i].includes(q) || searchUsers[i].includes(q)) hits.push(i);
  };
  if (lastSearch && q.includes(lastSearch.q)) for (const i of lastSearch.hits) test(i);
  else for (let i = 0; i < entries.length; i++) test(i);
  lastSearch = { q, hits };
  return hits.map((i) => entries[i]);
}

function searching() {
  return ps.filterText.trim() !== "";
}

// The group an entry is drawn under: an entry whose group is not in the
// group list is drawn (and dropped on) as ungrouped rather than vanishing.
function shownGroup(group) {
  return group && ps.groups.includes(group) ? group : "";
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

// Entry rows are cloned from one prepared row and kept per entry object while
// it is drawn, so that scrolling and typing reuse them. A new list from the
// back end brings new objects and so new rows.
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
    actions.append(iconButton("entry__menu-btn", "entry-menu", label, ICON_DOTS), hiddenMenu());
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
  row.hidden = false;
  // Every redraw leaves the row's menu closed and empty.
  const menu = row.lastChild.lastChild;
  if (menu.firstChild || !menu.hidden) {
    menu.replaceChildren();
    menu.hidden = true;
  }
  return row;
}

// Brings the list's children to `rows` in order, leaving in place the rows
// that stay.
function placeRows(list, rows) {
  const keep = new Set(rows);
  for (const child of [...list.children]) if (!keep.has(child)) child.remove();
  let at = list.firstChild;
  for (const row of rows) {
    if (row === at) at = at.nextSibling;
    else list.insertBefore(row, at);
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
  const button = iconButton("group__menu-btn", "group-menu", t("title.groupActions"), ICON_DOTS);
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

// The list as sections in drawing order, each an optional header row (the
// favourites or a group) over a run of entry rows of one height. Only the
// rows near the visible part of the list exist as elements (see drawWindow),
// and finding a row or its place is arithmetic over the few sections, so a
// keystroke makes no object per entry.
let sections = [];
let rowCount = 0;
let listHeight = 0;
// Row heights by kind, corrected from the drawn rows.
const rowHeight = { entry: 37, group: 36, fav: 33 };
const OVERSCAN = 15;

function section(head, entries, grouped, draggable) {
  return { head, entries, grouped, draggable, first: 0, top: 0 };
}

function buildSections() {
  const isSearch = searching();
  const draggable = !isSearch;
  const shown = filtered(ps.entries, ps.filterText);
  const out = [];
  let pool = shown;
  if (!isSearch) {
    const favourites = shown.filter((entry) => entry.favorite);
    if (favourites.length) out.push(section({ kind: "fav", count: favourites.length }, favourites, true, draggable));
    pool = shown.filter((entry) => !entry.favorite);
  }
  const members = new Map(ps.groups.map((name) => [name, []]));
  const loose = [];
  for (const entry of pool) {
    const list = entry.group ? members.get(entry.group) : undefined;
    (list ?? loose).push(entry);
  }
  if (loose.length) out.push(section(null, loose, false, draggable));
  const order = isSearch
    ? ps.groups
    : [...ps.groups.filter((g) => ps.favGroups.includes(g)), ...ps.groups.filter((g) => !ps.favGroups.includes(g))];
  for (const name of order) {
    const list = members.get(name);
    if (isSearch && list.length === 0) continue;
    const collapsed = !isSearch && ps.collapsedGroups.has(name);
    const head = { kind: "group", name, count: list.length, collapsed, draggable };
    out.push(section(head, collapsed ? [] : list, true, draggable));
  }
  return out;
}

// The index of each section's first row and its top, and the whole list's.
function placeSections() {
  let first = 0;
  let top = 0;
  for (const part of sections) {
    part.first = first;
    part.top = top;
    first += (part.head ? 1 : 0) + part.entries.length;
    top += (part.head ? rowHeight[part.head.kind] : 0) + part.entries.length * rowHeight.entry;
  }
  rowCount = first;
  listHeight = top;
}

// The last section that starts at or before a row index, or a height.
function sectionBy(key, value) {
  let lo = 0;
  let hi = sections.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (sections[mid][key] <= value) lo = mid;
    else hi = mid - 1;
  }
  return sections[lo];
}

const headHeight = (part) => (part.head ? rowHeight[part.head.kind] : 0);

function rowDescription(index) {
  const part = sectionBy("first", index);
  const at = index - part.first - (part.head ? 1 : 0);
  if (at < 0) return part.head;
  return { kind: "entry", entry: part.entries[at], grouped: part.grouped, draggable: part.draggable };
}

// The top of a row in the list; the list's height for the index past its end.
function topOf(index) {
  if (index >= rowCount) return listHeight;
  const part = sectionBy("first", index);
  const at = index - part.first - (part.head ? 1 : 0);
  return at < 0 ? part.top : part.top + headHeight(part) + at * rowHeight.entry;
}

// Index of the row at height y of the list.
function rowIndexAt(y) {
  if (rowCount === 0) return 0;
  const part = sectionBy("top", y);
  const rows = (part.head ? 1 : 0) + part.entries.length;
  const inside = y - part.top - headHeight(part);
  const at = inside < 0 ? 0 : (part.head ? 1 : 0) + Math.floor(inside / rowHeight.entry);
  return Math.min(part.first + Math.min(at, rows - 1), rowCount - 1);
}

const spacers = { top: null, bottom: null };

function spacer(which, height) {
  if (!spacers[which]) {
    const li = document.createElement("li");
    li.className = "entries__spacer";
    li.setAttribute("aria-hidden", "true");
    spacers[which] = li;
  }
  spacers[which].style.height = `${height}px`;
  return spacers[which];
}

function rowElement(row) {
  if (row.kind === "entry") return buildEntryRow(row.entry, row.grouped, row.draggable);
  if (row.kind === "group") return buildGroupHeader(row.name, row.count, row.collapsed, row.draggable);
  return buildFavHeader(row.count);
}

// Puts in the list the rows around its visible part, with spacers standing
// for the others, so that drawing and searching cost the same for ten
// entries and for ten thousand.
function drawWindow(remeasure = true) {
  const list = $("entry-list");
  const height = list.clientHeight || window.innerHeight;
  const n = rowCount;
  const first = Math.max(0, rowIndexAt(list.scrollTop) - OVERSCAN);
  const last = Math.min(n - 1, rowIndexAt(list.scrollTop + height) + OVERSCAN);
  const rows = [];
  if (first > 0) rows.push(spacer("top", topOf(first)));
  for (let i = first; i <= last; i++) rows.push(rowElement(rowDescription(i)));
  if (last < n - 1) rows.push(spacer("bottom", listHeight - topOf(last + 1)));
  // A row being dragged stays in the page, out of sight, so that its drag ends normally.
  if (dragSource && !rows.includes(dragSource)) {
    dragSource.hidden = true;
    rows.push(dragSource);
  }
  placeRows(list, rows);
  if (remeasure && correctHeights(rows)) drawWindow(false);
}

// Takes the heights of the rows as drawn; true when one kind changed.
function correctHeights(rows) {
  let changed = false;
  const seen = new Set();
  for (const el of rows) {
    const kind = el.classList.contains("entry") ? "entry"
      : el.classList.contains("group--fav") ? "fav"
        : el.classList.contains("group") ? "group" : null;
    if (!kind || seen.has(kind) || el.hidden) continue;
    seen.add(kind);
    const h = el.offsetHeight;
    if (h > 0 && h !== rowHeight[kind]) {
      rowHeight[kind] = h;
      changed = true;
    }
  }
  if (changed) placeSections();
  return changed;
}

// The sections of the whole list (empty query), kept while only the search
// changes: erasing the query back to nothing then draws the visible rows
// alone. Any other redraw may follow a change of the list and builds anew.
let wholeList = null;

function sectionsFor(searchOnly) {
  if (!searchOnly) wholeList = null;
  if (ps.filterText !== "") return buildSections();
  wholeList ??= buildSections();
  return wholeList;
}

function draw(searchOnly) {
  $("vault-err").textContent = "";
  sections = sectionsFor(searchOnly);
  placeSections();
  drawWindow();
  $("vault-empty").hidden = rowCount > 0;
}

export function drawEntries() {
  // A list that has just arrived is made ready for searching now, not at the first keystroke.
  prepareSearch(ps.entries);
  draw(false);
}

export function onSearch() {
  ps.filterText = $("search").value;
  draw(true);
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

// ---- Row and group operations ----

function menuOf(el) {
  return el.closest(".menu");
}

function startEditEntry(id) {
  const entry = ps.entries.find((e) => e.id === id);
  if (entry) startEdit(entry);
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
  const answer = await vaultCall("toggle_group_favorite", { name });
  if (!answer) return;
  if (answer.value === true) {
    if (!ps.favGroups.includes(name)) ps.favGroups = [...ps.favGroups, name];
  } else {
    ps.favGroups = ps.favGroups.filter((g) => g !== name);
  }
  drawEntries();
}

function doDeleteGroup(name) {
  return vaultChange("delete_group", { name }, () => {
    ps.collapsedGroups.delete(name);
    saveCollapsed();
  });
}

function openGroupModal(existing) {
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
  closeDialog("group");
  try {
    await renderVault();
  } catch (e) {
    $("vault-err").textContent = errText(e);
  }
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
      deleteEntry(id);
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
  dragSource = row;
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
  const source = dragSource;
  dragSource = null;
  if (source?.hidden) source.remove();
  for (const el of document.querySelectorAll(".is-dragging")) el.classList.remove("is-dragging");
  clearDropMarks();
}

function lastIndexWhere(items, test) {
  for (let i = items.length - 1; i >= 0; i--) if (test(items[i])) return i;
  return -1;
}

async function handleEntryDrop(id, target) {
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
  await vaultChange("reorder_entries", { order });
}

async function handleGroupDrop(name, target) {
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
  await vaultChange("reorder_groups", { order });
}

export function bindEntries() {
  const list = $("entry-list");
  list.addEventListener("click", onListClick);
  list.addEventListener("dragstart", onDragStart);
  list.addEventListener("dragover", onDragOver);
  list.addEventListener("drop", onDrop);
  list.addEventListener("dragend", onDragEnd);
  list.addEventListener("scroll", () => drawWindow());
  window.addEventListener("resize", () => drawWindow());
  $("add-btn").addEventListener("click", () => openModal(null, ""));
  $("add-group-btn").addEventListener("click", () => openGroupModal(null));
  $("group-form").addEventListener("submit", submitGroup);
}
