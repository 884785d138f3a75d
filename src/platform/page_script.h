#pragma once

// The script injected at document start into the app page: it defines the
// page's global API, window.keldra:
//   keldra.invoke(name, args)  → Promise of the command's value; a refusal
//                                rejects with the plain error text
//   keldra.window.minimize(), .toggleMaximize(), .close() (hides),
//                 .startDragging(), .internalToggleMaximize()
// and makes a primary-button press on an element carrying the attribute
// data-keldra-drag-region drag the window (a double press toggles maximize).

namespace keldra {

inline constexpr char kPageMessageHandler[] = "keldra";
inline constexpr char kDragRegionAttribute[] = "data-keldra-drag-region";

extern const char kPageScript[];

}  // namespace keldra
