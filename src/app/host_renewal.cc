/*
 * Re-registers the browser native host when its manifest names a different executable, taking the
 * extension id from the manifest's first allowed origin. Each step reads, parses or checks one
 * piece and returns quietly on anything unexpected.
 */
#include "app/host_renewal.h"

#include "base/file.h"
#include "base/unicode.h"
#include "json/value.h"
#include "lib/native_host.h"

namespace keldra {

namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";
// A manifest is a few hundred bytes; anything far larger is not ours.
constexpr std::uint64_t kManifestLimit = 1 << 20;

// Null when the member is missing or is not a string.
const SecretString* string_member(const json::Object& object, std::string_view name) {
  const json::Value* v = object.find(name);
  return v == nullptr ? nullptr : v->if_string();
}

}  // namespace

void renew_host_registration(const std::filesystem::path& exe, const std::filesystem::path& data_dir) {
  if (!bridge_installed()) return;
  auto text = read_limited(manifest_path(data_dir), kManifestLimit);
  if (!text) return;
  auto manifest = json::parse(text->span());
  if (!manifest || manifest->if_object() == nullptr) return;
  const json::Object& object = *manifest->if_object();

  const SecretString* path = string_member(object, "path");
  if (path == nullptr || path->view() == utf8_lossy(exe.native())) return;

  const json::Value* origins = object.find("allowed_origins");
  if (origins == nullptr || origins->if_array() == nullptr || origins->if_array()->empty()) return;
  const SecretString* first = origins->if_array()->front().if_string();
  if (first == nullptr) return;
  const std::string_view origin = first->view();
  // Needs the prefix, at least one character after it and a closing slash before the id can be cut
  // out.
  if (!origin.starts_with(kOriginPrefix) || origin.size() <= kOriginPrefix.size() || !origin.ends_with('/'))
    return;
  const std::string_view id = origin.substr(kOriginPrefix.size(), origin.size() - kOriginPrefix.size() - 1);
  if (!is_extension_id(id)) return;
  (void)install_native_host(exe, data_dir, id);
}

}  // namespace keldra
