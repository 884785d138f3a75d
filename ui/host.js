// The desktop host injects one global object, window.keldra, before any
// script of the page runs: the command call and the current window's
// operations. This module is the page's only contact with it.
function hostApi() {
  const api = globalThis.keldra;
  if (!api) throw "host API unavailable";
  return api;
}

// Resolves with the command's JSON value; rejects with the host's plain text
// (an error code such as "e.locked", or a descriptive text).
export function hostInvoke(cmd, args) {
  try {
    return Promise.resolve(hostApi().invoke(cmd, args ?? {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// { minimize(), toggleMaximize(), close() } of the window showing the page.
export function currentWindow() {
  return hostApi().window;
}
