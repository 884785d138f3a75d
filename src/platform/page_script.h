#pragma once

// The script injected at document start into the app page: it defines the
// page's global API, window.keldra:
//   keldra.invoke(name, args)  → Promise of the command's value; a refusal
//                                rejects with the plain error text
//   keldra.window.minimize(), .toggleMaximize(), .close() (hides),
//                 .startDragging(), .internalToggleMaximize()
// and makes a primary-button press on an element carrying the attribute
// data-keldra-drag-region drag the window (a double press toggles maximize).
//
// A call reaches the host as one text, the JSON of [name, args]: the host
// reads one string rather than an object's members through the engine.

#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace keldra {

inline constexpr char kPageMessageHandler[] = "keldra";
inline constexpr char kDragRegionAttribute[] = "data-keldra-drag-region";

extern const char kPageScript[];

struct PageCall {
  std::string name;
  SecretString args;  // the JSON text of the arguments, as the page sent it
};

// The call a message names, or nothing when the text is not an array whose
// first element is a string followed by one more element.
std::optional<PageCall> read_page_call(std::string_view message);

}  // namespace keldra
