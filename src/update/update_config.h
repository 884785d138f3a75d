#pragma once

#include <string_view>

namespace keldra {

// Compiled-in updater settings: the release manifest's address and the
// minisign public key (Base64 of the public-key file) whose secret key signs
// every release package.
inline constexpr std::string_view kUpdaterEndpoint = "https://u.dalbek.fr/keldra/latest.json";
inline constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTQ1RkEzRUVFN0NFNDZEQQpSV1RhUnM3bjdxTmZWQVZUTXMxOTlJcWJSN1FEbnhIMEVVNk9RV1NFdUZEeVBCbUUvejZaaXFCaQo=";

// The version releases are compared with.
inline constexpr std::string_view kAppVersion = "0.58.57";

// The name of this program's Debian package: an update must be this package.
inline constexpr std::string_view kPackageName = "keldra";

// What this build is, for the manifest's platform keys and the address
// placeholders.
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kUpdateBundle = "deb";

}  // namespace keldra
