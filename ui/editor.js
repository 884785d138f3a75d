// The entry edit pane: the form, custom fields, the password and passphrase
// generator, saving, and the strength meter the detail pane shows.
import { t, errText } from "./lang.js";
import { icon, FIELD_LOCK, FIELD_X } from "./icons.js";
import { $, invoke, pageState as ps, hooks, closeModal, setPwnedIndicator, vaultCall } from "./core.js";

const STRENGTH_COLORS = ["#e0483f", "#e0902f", "#cbb52f", "#3fa85f"];

let entryKind = "login";
let genMode = "chars";
let saving = false;
// Counts the pane's openings, so that a generated password that arrives
// after the pane was closed or opened again is dropped.
let openings = 0;

function populateGroupSelect(selected) {
  const select = $("f-group");
  const none = document.createElement("option");
  none.value = "";
  none.dataset.i18n = "group.none";
  none.textContent = t("group.none");
  const options = [none];
  for (const name of ps.groups) {
    const option = document.createElement("option");
    option.value = name;
    option.textContent = name;
    options.push(option);
  }
  select.replaceChildren(...options);
  // An entry whose group is no longer listed is shown, and saved, as ungrouped.
  const index = ps.groups.indexOf(selected);
  select.selectedIndex = selected && index >= 0 ? index + 1 : 0;
}

// Opens the edit pane on an entry, its password asked for unless known:
// opening with an empty one would wipe the stored password on save.
export async function startEdit(entry, password = null) {
  if (password === null) {
    const answer = await vaultCall("reveal_password", { id: entry.id });
    if (!answer) return;
    password = answer.value;
  }
  openModal(entry, password);
}

export function openModal(entry, password) {
  openings += 1;
  ps.editingId = entry ? entry.id : null;
  $("edit-title").textContent = t(entry ? "entry.editTitle" : "entry.newTitle");
  $("f-name").value = entry?.name ?? "";
  $("f-username").value = entry?.username ?? "";
  $("f-url").value = entry?.url ?? "";
  $("f-note").value = entry?.note ?? "";
  $("f-autofill").checked = entry?.autofill === true;
  populateGroupSelect(entry?.group ?? "");
  const field = $("f-password");
  field.type = "password";
  field.value = password ?? "";
  setGenMode("chars");
  setEntryType(entry?.kind === "note" ? "note" : "login");
  $("f-fields").replaceChildren();
  for (const f of entry?.fields ?? []) addFieldRow(f.label ?? "", f.value ?? "", f.secret === true);
  $("entry-err").textContent = "";
  $("detail").hidden = true;
  $("detail-edit").hidden = false;
  $("entry-form-body").scrollTop = 0;
  $("f-name").focus();
}

function setEntryType(kind) {
  entryKind = kind === "note" ? "note" : "login";
  for (const button of $("entry-type").querySelectorAll("[data-kind]")) {
    button.classList.toggle("is-active", button.dataset.kind === entryKind);
  }
  $("f-login-fields").hidden = entryKind === "note";
  $("entry-form").classList.toggle("is-note", entryKind === "note");
}

function rowButton(className, markup) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.append(icon(markup));
  return button;
}

function addFieldRow(label, value, secret) {
  const row = document.createElement("div");
  row.className = "field-row";
  const labelField = document.createElement("input");
  labelField.className = "field field--sm";
  labelField.type = "text";
  labelField.autocomplete = "off";
  labelField.dataset.fieldlabel = "";
  labelField.placeholder = t("entry.fieldLabel");
  labelField.value = label;
  const valueField = document.createElement("input");
  valueField.className = "field field--sm";
  valueField.type = secret ? "password" : "text";
  valueField.autocomplete = "off";
  valueField.dataset.fieldvalue = "";
  valueField.placeholder = t("entry.fieldValue");
  valueField.value = value;
  const toggle = rowButton(secret ? "field-row__btn is-on" : "field-row__btn", FIELD_LOCK);
  toggle.dataset.fieldsecret = "";
  toggle.title = t("entry.fieldSecret");
  toggle.setAttribute("aria-label", t("entry.fieldSecret"));
  const remove = rowButton("field-row__btn", FIELD_X);
  remove.dataset.fielddel = "";
  remove.setAttribute("aria-label", t("btn.delete"));
  row.append(labelField, valueField, toggle, remove);
  $("f-fields").append(row);
  return row;
}

function setGenMode(mode) {
  genMode = mode === "phrase" ? "phrase" : "chars";
  for (const button of $("gen-modes").querySelectorAll("[data-genmode]")) {
    button.classList.toggle("is-active", button.dataset.genmode === genMode);
  }
  $("gen-chars").hidden = genMode !== "chars";
  $("gen-phrase").hidden = genMode !== "phrase";
}

// Fills the password field; the number fields are sent as typed (an empty
// one as 0), so the back end's bounds decide.
async function generatePassword() {
  const err = $("entry-err");
  err.textContent = "";
  const opening = openings;
  let cmd;
  let options;
  if (genMode === "phrase") {
    cmd = "generate_passphrase";
    options = {
      words: Number($("gen-words").value),
      separator: $("gen-sep").value,
      capitalize: $("gen-cap").checked,
      number: $("gen-num").checked,
    };
  } else {
    cmd = "generate_password";
    options = {
      length: Number($("gen-length").value),
      lowercase: $("gen-lower").checked,
      uppercase: $("gen-upper").checked,
      digits: $("gen-digits").checked,
      symbols: $("gen-symbols").checked,
    };
  }
  let password;
  try {
    password = await invoke(cmd, { options });
  } catch (e) {
    if (opening === openings) err.textContent = errText(e);
    return;
  }
  if (opening !== openings || $("detail-edit").hidden) return;
  const field = $("f-password");
  field.type = "text";
  field.value = password;
}

function readFields() {
  const fields = [];
  for (const row of $("f-fields").querySelectorAll(".field-row")) {
    const label = row.querySelector("[data-fieldlabel]").value.trim();
    const value = row.querySelector("[data-fieldvalue]").value;
    if (label === "" && value === "") continue;
    fields.push({ label, value, secret: row.querySelector("[data-fieldsecret]").classList.contains("is-on") });
  }
  return fields;
}

function readInput() {
  const note = entryKind === "note";
  return {
    name: $("f-name").value.trim(),
    username: note ? "" : $("f-username").value,
    password: note ? "" : $("f-password").value,
    url: note ? "" : $("f-url").value.trim(),
    note: $("f-note").value.trim(),
    group: $("f-group").value,
    kind: entryKind,
    fields: readFields(),
    autofill: note ? false : $("f-autofill").checked,
  };
}

// Save is disabled while a save runs, so a double click adds one entry.
async function saveEntry(event) {
  event.preventDefault();
  if (saving) return;
  const err = $("entry-err");
  err.textContent = "";
  const input = readInput();
  if (input.name === "") {
    err.textContent = t("val.nameRequired");
    return;
  }
  const id = ps.editingId;
  const button = $("entry-form").querySelector("button[type=submit]");
  saving = true;
  button.disabled = true;
  let savedId;
  try {
    if (id !== null) {
      await invoke("update_entry", { id, input });
      savedId = id;
    } else {
      savedId = await invoke("add_entry", { input });
    }
  } catch (e) {
    err.textContent = errText(e);
    return;
  } finally {
    saving = false;
    button.disabled = false;
  }
  closeModal();
  setPwnedIndicator("none");
  try {
    await hooks.renderVault();
  } catch (e) {
    $("vault-err").textContent = errText(e);
  }
  await hooks.selectEntry(savedId);
}

// ---- Strength ----

export function passwordStrength(pw) {
  let pool = 0;
  if (/[a-z]/.test(pw)) pool += 26;
  if (/[A-Z]/.test(pw)) pool += 26;
  if (/[0-9]/.test(pw)) pool += 10;
  if (/[^a-zA-Z0-9]/.test(pw)) pool += 32;
  const entropy = pw.length * Math.log2(pool || 1);
  if (pw.length < 8 || entropy < 40) return 0;
  if (entropy < 70) return 1;
  if (entropy < 100) return 2;
  return 3;
}

export function strengthValue(pw) {
  const score = passwordStrength(pw);
  const color = STRENGTH_COLORS[score];
  const meter = document.createElement("div");
  meter.className = "detail__strength";
  const bar = document.createElement("span");
  bar.className = "strength__bar";
  for (let i = 0; i < 4; i++) {
    const seg = document.createElement("span");
    seg.className = "strength__seg";
    if (i <= score) seg.style.background = color;
    bar.append(seg);
  }
  const label = document.createElement("span");
  label.className = "strength__label";
  label.textContent = t(`strength.${score}`);
  label.style.color = color;
  meter.append(bar, label);
  return meter;
}

// The delete and secret buttons of custom field rows.
function onFieldsClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const del = target?.closest("[data-fielddel]");
  if (del) {
    del.closest(".field-row")?.remove();
    return;
  }
  const secret = target?.closest("[data-fieldsecret]");
  if (secret) {
    const on = secret.classList.toggle("is-on");
    const value = secret.closest(".field-row")?.querySelector("[data-fieldvalue]");
    if (value) value.type = on ? "password" : "text";
  }
}

export function bindEditor() {
  $("entry-form").addEventListener("submit", saveEntry);
  $("cancel-btn").addEventListener("click", closeModal);
  $("f-fields").addEventListener("click", onFieldsClick);
  $("gen-btn").addEventListener("click", generatePassword);
  $("gen-modes").addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("[data-genmode]") : null;
    if (button) setGenMode(button.dataset.genmode);
  });
  $("entry-type").addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("[data-kind]") : null;
    if (button) setEntryType(button.dataset.kind);
  });
  $("add-field-btn").addEventListener("click", () => addFieldRow("", "", false));
}
