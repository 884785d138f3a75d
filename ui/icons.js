// Fixed inline drawings. They are the only markup the script ever inserts;
// every text goes in as text.
const svg = (body, box = 24) =>
  `<svg viewBox="0 0 ${box} ${box}" aria-hidden="true" focusable="false">${body}</svg>`;

export const ICON_DOTS = svg('<circle cx="10" cy="4.5" r="1.4"/><circle cx="10" cy="10" r="1.4"/><circle cx="10" cy="15.5" r="1.4"/>', 20);
export const ICON_CARET = `<svg class="group__caret" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path d="m9 6 6 6-6 6"/></svg>`;
export const ICON_EYE = svg('<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="3"/>');
export const ICON_EYE_OFF = svg('<path d="M10.6 5.6A9.7 9.7 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a17 17 0 0 1-2.6 3.4M6.3 6.9C3.9 8.6 2.5 12 2.5 12S6 18.5 12 18.5c1.9 0 3.5-.6 4.9-1.5"/><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2M3 3l18 18"/>');
export const ICON_COPY = svg('<rect x="8.5" y="8.5" width="12" height="12" rx="2.5"/><path d="M15.5 8.5V6a2.5 2.5 0 0 0-2.5-2.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5"/>');
export const ICON_CHECK = svg('<path d="m4.5 12.5 5 5 10-11"/>');
export const ICON_STAR = svg('<path d="m12 3 2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3l-5.6 2.9 1.1-6.2L3 9.6l6.2-.9z"/>');
export const ICON_TRASH = svg('<path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5"/>');
export const TOTP_RING = `<svg class="totp__ring" viewBox="0 0 24 24" aria-hidden="true" focusable="false"><circle class="totp__ring-bg" cx="12" cy="12" r="9"/><circle class="totp__ring-fg" cx="12" cy="12" r="9"/></svg>`;
export const SELECT_CHEVRON = svg('<path d="m6 9 6 6 6-6"/>');
export const FIELD_LOCK = svg('<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7.5a4 4 0 0 1 8 0V11"/>');
export const FIELD_X = svg('<path d="M6 6l12 12M18 6 6 18"/>');

const parsed = new Map();

// A fresh element for one of the constants above, with an optional class.
export function icon(markup, className) {
  let tpl = parsed.get(markup);
  if (!tpl) {
    tpl = document.createElement("template");
    tpl.innerHTML = markup;
    parsed.set(markup, tpl);
  }
  const node = tpl.content.firstElementChild.cloneNode(true);
  if (className) node.classList.add(...className.split(" "));
  return node;
}

// A button showing only an icon, named for assistive technology by `label`
// and marked with the `data-action` its list's click handler dispatches on.
export function iconButton(className, action, label, markup) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.dataset.action = action;
  button.setAttribute("aria-label", label);
  button.append(icon(markup));
  return button;
}
