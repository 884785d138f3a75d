// The authenticator space: creating, unlocking and locking its store, the
// list of codes with their countdown rings, copying and deleting a code, and
// the add dialog with its reading of otpauth:// links.
import { t, errText } from "./lang.js";
import { icon, iconButton, ICON_COPY, ICON_CHECK, ICON_TRASH, TOTP_RING } from "./icons.js";
import { $, invoke, show, withButton, onEnter, refreshTotpForgotLink, closeDialog } from "./core.js";
import { markRecoveryRotated, checkRecoveryRotation, showRecoveryCode } from "./recovery.js";

const CODE_MASK = "\u2022\u2022\u2022 \u2022\u2022\u2022";
const CODE_INTERVAL_MS = 1000;
const COPIED_MS = 1500;
const RING_RADIUS = 9;
const DEFAULT_PERIOD = 30;
const RING_DANGER_SECONDS = 5;

let totpEntries = [];
let totpTimer = null;
let totpRaf = null;
let adding = false;

// Dropped with the rest of the page's memory when the stores lock.
export function forgetTotpEntries() {
  totpEntries = [];
}

// ---- Creating, unlocking, locking ----

async function enterTotpList() {
  await renderTotp();
  show("totp");
  startTotpTimer();
}

async function createTotpVault() {
  const button = $("totp-create-btn");
  if (button.disabled) return;
  const err = $("totp-create-err");
  err.textContent = "";
  const pw = $("totp-create-pw");
  const pw2 = $("totp-create-pw2");
  if (pw.value.length < 8) {
    err.textContent = t("val.min8");
    return;
  }
  if (pw.value !== pw2.value) {
    err.textContent = t("val.mismatch");
    return;
  }
  const box = $("totp-create-recovery");
  let key;
  try {
    key = await withButton(button, t("load.creating"), () =>
      invoke("create_totp", { masterPassword: pw.value, withRecovery: box.checked }));
  } catch (e) {
    err.textContent = errText(e);
    return;
  }
  pw.value = "";
  pw2.value = "";
  box.checked = false;
  const enter = async () => {
    try {
      await enterTotpList();
    } catch (e) {
      err.textContent = errText(e);
    }
  };
  if (typeof key === "string" && key !== "") {
    markRecoveryRotated("totp");
    showRecoveryCode(key, enter);
  } else {
    await enter();
  }
}

async function unlockTotpVault() {
  const button = $("totp-unlock-btn");
  if (button.disabled) return;
  const err = $("totp-unlock-err");
  err.textContent = "";
  const field = $("totp-unlock-pw");
  try {
    await withButton(button, t("load.unlocking"), () =>
      invoke("unlock_totp", { masterPassword: field.value }));
  } catch (e) {
    field.value = "";
    err.textContent = errText(e);
    return;
  }
  field.value = "";
  try {
    await enterTotpList();
  } catch (e) {
    err.textContent = errText(e);
    return;
  }
  checkRecoveryRotation("totp");
}

async function lockTotp() {
  stopTotpTimer();
  closeDialog("totp");
  try {
    await invoke("lock_totp");
  } catch {
    // Locking cannot fail in the back end; the routing below shows the state.
  }
  await refreshTotpForgotLink();
  show("totpUnlock");
  $("totp-unlock-pw").focus();
}

// ---- The list ----

function formatCode(code) {
  const text = String(code);
  return text.length === 6 ? `${text.slice(0, 3)} ${text.slice(3)}` : text;
}

function buildTotpRow(entry) {
  const row = document.createElement("li");
  row.className = "totp";
  row.dataset.id = entry.id;
  const ring = icon(TOTP_RING);
  ring.querySelector(".totp__ring-fg").dataset.ring = entry.id;
  const main = document.createElement("div");
  main.className = "totp__main";
  const label = document.createElement("div");
  label.className = "totp__label";
  label.textContent = entry.label || t("detail.noName");
  main.append(label);
  if (entry.issuer) {
    const issuer = document.createElement("div");
    issuer.className = "totp__issuer";
    issuer.textContent = entry.issuer;
    main.append(issuer);
  }
  const code = document.createElement("div");
  code.className = "totp__code";
  code.dataset.codeId = entry.id;
  code.textContent = CODE_MASK;
  const actions = document.createElement("div");
  actions.className = "totp__actions";
  actions.append(
    iconButton("totp__copy", "copy-totp", t("title.copyCode"), ICON_COPY),
    iconButton("totp__del", "del-totp", t("btn.delete"), ICON_TRASH),
  );
  row.append(ring, main, code, actions);
  return row;
}

export async function renderTotp() {
  $("totp-err").textContent = "";
  totpEntries = await invoke("list_totp");
  const list = $("totp-list");
  list.replaceChildren();
  $("totp-empty").hidden = totpEntries.length > 0;
  for (const entry of totpEntries) list.append(buildTotpRow(entry));
  await updateTotpCodes();
}

// Elements are matched by comparing attributes, never by building a selector from an id.
function byData(attr) {
  const map = new Map();
  for (const el of document.querySelectorAll(`[data-${attr}]`)) map.set(el.getAttribute(`data-${attr}`), el);
  return map;
}

async function updateTotpCodes() {
  let codes;
  try {
    codes = await invoke("totp_codes");
  } catch {
    return;
  }
  const codeEls = byData("code-id");
  const rings = byData("ring");
  for (const item of codes) {
    const codeEl = codeEls.get(item.id);
    if (codeEl) codeEl.textContent = formatCode(item.code);
    const ring = rings.get(item.id);
    if (ring) ring.dataset.period = String(item.period);
  }
}

function animateRings() {
  const circumference = 2 * Math.PI * RING_RADIUS;
  const now = Date.now() / 1000;
  for (const arc of document.querySelectorAll(".totp__ring-fg")) {
    const period = Number(arc.dataset.period) || DEFAULT_PERIOD;
    const remaining = period - (now % period);
    arc.style.strokeDasharray = String(circumference);
    arc.style.strokeDashoffset = String(circumference * (1 - remaining / period));
    arc.style.stroke = remaining <= RING_DANGER_SECONDS ? "var(--danger)" : "var(--accent)";
  }
  totpRaf = requestAnimationFrame(animateRings);
}

export function startTotpTimer() {
  stopTotpTimer();
  updateTotpCodes();
  totpTimer = setInterval(updateTotpCodes, CODE_INTERVAL_MS);
  animateRings();
}

export function stopTotpTimer() {
  if (totpTimer !== null) {
    clearInterval(totpTimer);
    totpTimer = null;
  }
  if (totpRaf !== null) {
    cancelAnimationFrame(totpRaf);
    totpRaf = null;
  }
}

// ---- Row actions ----

function confirmButton(className, action, key) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.dataset.action = action;
  button.textContent = t(key);
  return button;
}

async function onTotpListClick(event) {
  const target = event.target instanceof Element ? event.target.closest("[data-action]") : null;
  if (!target) return;
  const row = target.closest("li.totp");
  if (!row) return;
  const id = row.dataset.id;
  switch (target.dataset.action) {
    case "copy-totp":
      await copyTotpCode(id, target);
      break;
    case "del-totp":
      row.querySelector(".totp__actions").replaceChildren(
        confirmButton("totp__confirm", "confirm-del-totp", "btn.delete"),
        confirmButton("totp__cancel", "cancel-del-totp", "btn.cancel"),
      );
      break;
    case "confirm-del-totp":
      await deleteTotp(id);
      break;
    case "cancel-del-totp":
      await renderTotp().catch(() => {});
      break;
    default:
      break;
  }
}

async function deleteTotp(id) {
  let failure = null;
  try {
    await invoke("delete_totp", { id });
  } catch (e) {
    failure = e;
  }
  try {
    await renderTotp();
  } catch {
    // A list that cannot be drawn stays as it was.
  }
  if (failure !== null) $("totp-err").textContent = errText(failure);
}

async function copyTotpCode(id, button) {
  const codeEl = byData("code-id").get(id);
  const code = (codeEl?.textContent ?? "").replace(/\s/g, "");
  if (code === "" || code.includes("\u2022")) return;
  const err = $("totp-err");
  err.textContent = "";
  try {
    await invoke("copy_text", { text: code });
  } catch (e) {
    err.textContent = errText(e);
    return;
  }
  // A second copy while the check shows keeps the first saved content.
  if (button.dataset.copied === "1") return;
  const previous = [...button.childNodes];
  button.dataset.copied = "1";
  button.replaceChildren(icon(ICON_CHECK));
  setTimeout(() => {
    delete button.dataset.copied;
    if (button.isConnected) button.replaceChildren(...previous);
  }, COPIED_MS);
}

// ---- The add dialog ----

function openTotpModal() {
  for (const id of ["t-label", "t-issuer", "t-secret"]) $(id).value = "";
  $("totp-modal-err").textContent = "";
  $("totp-modal").hidden = false;
  $("t-label").focus();
}

// A number as the page reads a link parameter: the whole text must read as
// one (Number's rules), else null.
function linkNumber(text) {
  const n = Number(text);
  return Number.isNaN(n) ? null : n;
}

function clamp(n, lo, hi) {
  return Math.min(hi, Math.max(lo, n));
}

// What the dialog sends for its three fields, a link being read for what the
// fields leave open. Returns { input } or { error: key }.
function readTotpForm(labelText, issuerText, secretText) {
  let label = labelText.trim();
  let issuer = issuerText.trim();
  let secret = secretText.trim();
  let digits = 6;
  let period = DEFAULT_PERIOD;
  if (secret.toLowerCase().startsWith("otpauth://")) {
    let url;
    try {
      url = new URL(secret);
    } catch {
      return { error: "val.otpauthInvalid" };
    }
    const params = url.searchParams;
    const secretParam = params.get("secret");
    if (secretParam) secret = secretParam;
    const d = params.get("digits") ? linkNumber(params.get("digits")) : null;
    if (d !== null) digits = clamp(Math.round(d), 6, 8);
    const p = params.get("period") ? linkNumber(params.get("period")) : null;
    if (p !== null) period = clamp(Math.round(p), 5, 300);
    let path;
    try {
      path = decodeURIComponent(url.pathname.replace(/^\/+/, ""));
    } catch {
      return { error: "val.otpauthInvalid" };
    }
    const colon = path.indexOf(":");
    if (label === "") label = colon >= 0 ? path.slice(colon + 1) : path;
    if (issuer === "") issuer = params.get("issuer") || (colon >= 0 ? path.slice(0, colon) : "");
  }
  if (label === "") return { error: "val.nameRequired" };
  if (secret === "") return { error: "val.secretRequired" };
  return { input: { label, issuer, secret, digits, period } };
}

async function submitTotp(event) {
  event?.preventDefault();
  // One code per submission: the button stays disabled while it is added.
  if (adding) return;
  const err = $("totp-modal-err");
  err.textContent = "";
  const read = readTotpForm($("t-label").value, $("t-issuer").value, $("t-secret").value);
  if (read.error) {
    err.textContent = t(read.error);
    return;
  }
  const button = $("totp-form").querySelector("button[type=submit]");
  adding = true;
  button.disabled = true;
  try {
    await invoke("add_totp", { input: read.input });
  } catch (e) {
    err.textContent = errText(e);
    return;
  } finally {
    adding = false;
    button.disabled = false;
  }
  closeDialog("totp");
  try {
    await renderTotp();
  } catch (e) {
    $("totp-err").textContent = errText(e);
  }
}

export function bindTotp() {
  $("totp-create-btn").addEventListener("click", createTotpVault);
  $("totp-unlock-btn").addEventListener("click", unlockTotpVault);
  $("totp-lock-btn").addEventListener("click", lockTotp);
  $("totp-add-btn").addEventListener("click", openTotpModal);
  $("totp-form").addEventListener("submit", submitTotp);
  $("totp-list").addEventListener("click", onTotpListClick);
  onEnter($("totp-create-pw"), createTotpVault);
  onEnter($("totp-create-pw2"), createTotpVault);
  onEnter($("totp-unlock-pw"), unlockTotpVault);
}
