#include "platform/page_script.h"

namespace keldra {

const char kPageScript[] = R"js((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.keldra;
  if (!handler || window.keldra) return;
  const reason = (e) => (typeof e === 'string' ? e : e && e.message !== undefined ? String(e.message) : String(e));
  const call = (name, args) =>
    handler.postMessage({ name: String(name), args: args === undefined || args === null ? {} : args }).then(
      (text) => JSON.parse(text),
      (e) => { throw reason(e); });
  const op = (name) => () => call(name, {});
  const win = Object.freeze({
    minimize: op('window.minimize'),
    toggleMaximize: op('window.toggle_maximize'),
    close: op('window.close'),
    startDragging: op('window.start_dragging'),
    internalToggleMaximize: op('window.internal_toggle_maximize'),
  });
  const api = Object.freeze({ invoke: (name, args) => call(name, args), call, window: win });
  Object.defineProperty(window, 'keldra', { value: api, writable: false, configurable: false, enumerable: true });
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-keldra-drag-region')) return;
    e.preventDefault();
    (e.detail === 2 ? win.internalToggleMaximize() : win.startDragging()).catch(() => {});
  }, true);
})();
)js";

}  // namespace keldra
