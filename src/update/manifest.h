#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"

namespace keldra {

// Where one build's package lies and its signature (Base64 of a minisign
// signature file).
struct PlatformEntry {
  std::string url;
  std::string signature;
};

// The release manifest the updater's address answers with.
struct Manifest {
  SemVer version;                 // from "version" or "name", leading "v"s dropped
  std::string notes;              // "" when absent
  std::optional<std::int64_t> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> package;  // top-level url and signature, without platforms
};

enum class ManifestError : std::uint8_t { Invalid };

// A release's version as the manifest and the signer write it: a semantic
// version, any leading "v"s dropped.
std::optional<SemVer> parse_release_version(std::string_view text);

// A JSON object with a version string ("version", or "name", not both), and
// optional notes, pub_date (RFC 3339) and platforms; without platforms, a
// top-level url and signature are required. Other members are ignored.
std::expected<Manifest, ManifestError> parse_manifest(std::string_view body);

// The entry of this build: the first of `keys` present in platforms, or the
// top-level package when the manifest has no platforms; null when none.
const PlatformEntry* entry_for(const Manifest& manifest, std::initializer_list<std::string_view> keys);

}  // namespace keldra
