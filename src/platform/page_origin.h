#pragma once

// The app origin: the page and its assets are served on a custom scheme,
// and only documents of this origin may navigate, load or call commands.

#include <string_view>

namespace keldra {

inline constexpr char kAppScheme[] = "keldra";
inline constexpr char kAppOrigin[] = "keldra://localhost";
inline constexpr char kAppStartUrl[] = "keldra://localhost/index.html";

// True for "keldra://localhost" followed by nothing, "/", "?" or "#"
// (scheme and host compared as URIs do: without case).
bool is_app_uri(std::string_view uri);

}  // namespace keldra
