#include "update/manifest.h"

namespace keldra {

const PlatformEntry* entry_for(const Manifest& manifest, std::initializer_list<std::string_view> keys) {
  if (!manifest.platforms) return manifest.package ? &*manifest.package : nullptr;
  for (std::string_view key : keys) {
    auto it = manifest.platforms->find(std::string(key));
    if (it != manifest.platforms->end()) return &it->second;
  }
  return nullptr;
}

}  // namespace keldra

// TEMPORARY until the JSON reader lands.
namespace keldra {
std::expected<Manifest, ManifestError> parse_manifest(std::string_view) { return std::unexpected(ManifestError::Invalid); }
}
