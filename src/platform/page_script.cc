/*
 * Holds the script injected into the page and parses what it posts back. The script turns every
 * keldra call into the JSON text of [name, args] and awaits the host's reply text. read_page_call
 * splits such a text into the command name and the raw argument text.
 */
#include "platform/page_script.h"

#include "json/reader.h"

namespace keldra {

// The script stops when the message handler is missing or window.keldra already exists, so a
// second run cannot replace the frozen, non-configurable API. Null or undefined args become {},
// and args that JSON cannot stringify reject before anything is posted.
const char kPageScript[] = R"js((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.keldra;
  if (!handler || window.keldra) return;
  const reason = (e) => (typeof e === 'string' ? e : e && e.message !== undefined ? String(e.message) : String(e));
  const call = (name, args) => {
    let message;
    try {
      message = JSON.stringify([String(name), args === undefined || args === null ? {} : args]);
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return handler.postMessage(message).then((text) => JSON.parse(text), (e) => { throw reason(e); });
  };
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

std::optional<PageCall> read_page_call(std::string_view message) {
  // The arguments are only located here; the command reads them itself.
  json::Reader reader(message);
  PageCall call;
  // The text must also end in ']'; that byte is the one cut off below, so an array followed by
  // trailing spaces is refused.
  if (!reader.begin_array() || !reader.next_element().value_or(false) || !reader.read_string(call.name) ||
      !reader.next_element().value_or(false) || message.empty() || message.back() != ']')
    return std::nullopt;
  const std::size_t start = reader.offset();
  // The second element must start before the final ']'; otherwise there is no argument text to
  // hand on.
  if (start >= message.size() - 1) return std::nullopt;
  // Everything from the reader's offset up to the final ']' becomes args, unparsed.
  call.args.assign(message.data() + start, message.size() - 1 - start);
  return call;
}

}  // namespace keldra
