// The health dialog: weak, reused, old and leaked passwords with a score,
// and the shield button's indicator.
import { t, errText } from "./lang.js";
import { $, invoke, pageState, hooks, setPwnedIndicator, closeDialog } from "./core.js";
import { pwRotateMonths } from "./pwage.js";

function emptyHealth() {
  return { weak: [], dups: [], leaked: null, old: [], checking: false, error: false };
}

let healthData = emptyHealth();

async function findOld() {
  const months = pwRotateMonths();
  return months > 0 ? invoke("find_old", { months }) : [];
}

async function openHealthModal() {
  const data = emptyHealth();
  healthData = data;
  const body = $("health-body");
  const waiting = document.createElement("p");
  waiting.className = "pwned__summary";
  waiting.textContent = t("health.analyzing");
  body.replaceChildren(waiting);
  $("health-modal").hidden = false;
  try {
    data.weak = await invoke("find_weak");
    data.dups = await invoke("find_duplicates");
    data.old = await findOld();
  } catch (e) {
    if (data !== healthData) return;
    const line = document.createElement("p");
    line.className = "error";
    line.textContent = errText(e);
    body.replaceChildren(line);
    return;
  }
  if (data === healthData) await runHealthLeakCheck();
}

// A check started by an earlier opening never draws over a later one.
async function runHealthLeakCheck() {
  const data = healthData;
  data.checking = true;
  data.error = false;
  renderHealth();
  try {
    const found = await invoke("check_all_pwned");
    data.leaked = found.filter((item) => item.count > 0).map(({ id, name }) => ({ id, name }));
  } catch {
    data.error = true;
  }
  data.checking = false;
  if (data === healthData) renderHealth();
}

function healthAtRisk() {
  const ids = new Set();
  for (const ref of healthData.weak) ids.add(ref.id);
  for (const group of healthData.dups) for (const ref of group) ids.add(ref.id);
  for (const ref of healthData.old) ids.add(ref.id);
  if (healthData.leaked !== null) for (const ref of healthData.leaked) ids.add(ref.id);
  return ids;
}

function healthSectionTitle(key, count, bad) {
  const title = document.createElement("div");
  title.className = "health__sectionTitle";
  title.classList.add(bad ? "is-bad" : "is-good");
  title.textContent = `${t(key)} \u00b7 ${count}`;
  return title;
}

function healthEntryItem(ref) {
  const item = document.createElement("button");
  item.type = "button";
  item.className = "health__item";
  item.dataset.action = "health-select";
  item.dataset.id = ref.id;
  item.textContent = ref.name;
  return item;
}

function itemList(refs, extraClass) {
  const list = document.createElement("div");
  list.className = "health__list";
  if (extraClass) list.classList.add(extraClass);
  for (const ref of refs) list.append(healthEntryItem(ref));
  return list;
}

function actionsRow(className, action, text) {
  const row = document.createElement("div");
  row.className = "health__actions";
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.dataset.action = action;
  button.textContent = text;
  row.append(button);
  return row;
}

function scoreOf(atRisk) {
  const total = pageState.entries.length;
  const healthy = Math.max(0, total - atRisk.size);
  const pct = total === 0 ? 100 : Math.round((healthy * 100) / total);
  const tone = pct >= 80 ? "is-good" : pct >= 50 ? "is-warn" : "is-bad";
  return { total, healthy, pct, tone };
}

function renderHealth() {
  const data = healthData;
  const atRisk = healthAtRisk();
  const { total, healthy, pct, tone } = scoreOf(atRisk);
  if (atRisk.size === 0 && data.leaked !== null) setPwnedIndicator("good");
  else setPwnedIndicator(atRisk.size > 0 ? "bad" : "none");

  const parts = [];
  const score = document.createElement("div");
  score.className = `health__score ${tone}`;
  const pctEl = document.createElement("span");
  pctEl.className = "health__pct";
  pctEl.textContent = `${pct}%`;
  const label = document.createElement("span");
  label.className = "health__scoreLabel";
  label.textContent = t("health.healthy", { n: healthy, total });
  score.append(pctEl, label);
  const meter = document.createElement("div");
  meter.className = "health__meter";
  const fill = document.createElement("div");
  fill.className = `health__meter-fill ${tone}`;
  fill.style.width = `${pct}%`;
  meter.append(fill);
  parts.push(score, meter);

  const noteKey = data.checking ? "health.checkingLeaks" : data.error ? "health.leaksFailed" : null;
  if (noteKey) {
    const note = document.createElement("p");
    note.className = "health__note";
    note.textContent = t(noteKey);
    parts.push(note);
  }

  parts.push(healthSectionTitle("health.weak", data.weak.length, data.weak.length > 0));
  if (data.weak.length > 0) parts.push(itemList(data.weak));

  parts.push(healthSectionTitle("health.reused", data.dups.length, data.dups.length > 0));
  for (const group of data.dups) parts.push(itemList(group, "health__dupgroup"));

  if (pwRotateMonths() > 0) {
    parts.push(healthSectionTitle("health.old", data.old.length, data.old.length > 0));
    if (data.old.length > 0) parts.push(itemList(data.old));
  }

  const leakCount = data.checking ? "\u2026" : data.leaked !== null ? data.leaked.length : "-";
  parts.push(healthSectionTitle("health.leaks", leakCount, data.leaked !== null && data.leaked.length > 0));
  if (data.error) {
    parts.push(actionsRow("btn btn--ghost btn--sm", "health-check-leaks", t("health.retry")));
  } else if (data.leaked !== null && data.leaked.length > 0) {
    parts.push(itemList(data.leaked));
    parts.push(actionsRow("btn btn--primary btn--sm", "health-replace-leaked",
      t("health.replaceLeaked", { n: data.leaked.length })));
  }
  $("health-body").replaceChildren(...parts);
}

async function replaceLeaked(button) {
  const data = healthData;
  const ids = (data.leaked ?? []).map((ref) => ref.id);
  const caption = button.textContent;
  button.disabled = true;
  button.textContent = t("pwned.replacing");
  try {
    for (const id of ids) await invoke("regenerate_password", { id });
    await hooks.renderVault();
    if (ids.includes(pageState.selectedEntryId)) await hooks.loadDetailSecret();
    const weak = await invoke("find_weak");
    const dups = await invoke("find_duplicates");
    const old = await findOld();
    Object.assign(data, { leaked: [], weak, dups, old });
  } catch (e) {
    $("vault-err").textContent = errText(e);
    button.disabled = false;
    button.textContent = caption;
    return;
  }
  if (data === healthData) renderHealth();
}

async function onHealthClick(event) {
  const target = event.target instanceof Element ? event.target.closest("[data-action]") : null;
  if (!target) return;
  switch (target.dataset.action) {
    case "health-select":
      closeDialog("health");
      await hooks.selectEntry(target.dataset.id);
      break;
    case "health-check-leaks":
      await runHealthLeakCheck();
      break;
    case "health-replace-leaked":
      await replaceLeaked(target);
      break;
    default:
      break;
  }
}

export function bindHealth() {
  $("health-btn").addEventListener("click", openHealthModal);
  $("health-body").addEventListener("click", onHealthClick);
}
