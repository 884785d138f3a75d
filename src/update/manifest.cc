/*
 * Parses the updater's JSON release manifest into a Manifest and picks this build's package entry
 * from it. parse_manifest reads each known member into a local optional through read_record, then
 * checks the combinations. It needs exactly one version member and a valid RFC 3339 date when one
 * is given. It also needs either a platforms map whose URLs all parse, or a top-level url and
 * signature.
 */
#include "update/manifest.h"

#include <algorithm>
#include <array>

#include "json/reader.h"
#include "json/record.h"
#include "update/http.h"
#include "update/rfc3339.h"

namespace keldra {
namespace {

using json::Reader;
using JsonResult = std::expected<void, json::Error>;

// The callbacks below receive a field's index in this array, so this order must match the cases in
// read_field.
constexpr std::array<std::string_view, 7> kManifestFields = {"version",   "name", "notes",    "pub_date",
                                                             "platforms", "url",  "signature"};
constexpr json::RecordShape kManifestShape{"a release manifest", kManifestFields, 0};

constexpr std::array<std::string_view, 2> kEntryFields = {"url", "signature"};
constexpr json::RecordShape kEntryShape{"a platform entry", kEntryFields, json::first_fields(2)};

JsonResult read_entry(Reader& r, PlatformEntry& entry) {
  return json::read_record(r, kEntryShape, [&](Reader& rr, std::size_t i) {
    return rr.read(i == 0 ? entry.url : entry.signature);
  });
}

// An object of platform entries by key; null counts as absent.
JsonResult read_platforms(Reader& r, std::optional<std::map<std::string, PlatformEntry>>& out) {
  auto type = r.peek();
  if (!type) return std::unexpected(type.error());
  if (*type == json::Type::Null) return r.read_null();
  if (auto ok = r.begin_object(); !ok) return ok;
  // The map is engaged before the first key, so an empty object still counts as platforms.
  // entry_for then finds nothing, and no top-level url is required.
  auto& platforms = out.emplace();
  std::string_view key;
  while (true) {
    auto more = r.next_key(key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto [it, fresh] = platforms.try_emplace(std::string(key));
    // A repeated key fails the parse instead of letting a later entry overwrite the first.
    if (!fresh) {
      json::Error duplicate;
      duplicate.kind = json::ErrorKind::Duplicate;
      duplicate.offset = r.offset();
      return std::unexpected(std::move(duplicate));
    }
    if (auto ok = read_entry(r, it->second); !ok) return ok;
  }
}

}  // namespace

std::optional<SemVer> parse_release_version(std::string_view text) {
  // Drops every leading "v", so "vv1.2.3" becomes "1.2.3"; the min covers text made only of "v"s.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return parse_semver(text);
}

std::expected<Manifest, ManifestError> parse_manifest(std::string_view body) {
  constexpr auto kInvalid = std::unexpected(ManifestError::Invalid);
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  Manifest m;

  Reader r(body);
  auto read_field = [&](Reader& rr, std::size_t i) -> JsonResult {
    switch (i) {
      // emplace marks the member as present, which the version-or-name check below relies on.
      case 0: return rr.read_string(version.emplace());
      case 1: return rr.read_string(name.emplace());
      case 2: return rr.read(notes);
      case 3: return rr.read(pub_date);
      case 4: return read_platforms(rr, m.platforms);
      case 5: return rr.read(url);
      default: return rr.read(signature);
    }
  };
  if (!json::read_record(r, kManifestShape, read_field) || !r.finish()) return kInvalid;

  // The version under one of its two names, never both.
  if (version.has_value() == name.has_value()) return kInvalid;
  // Exactly one of the two is engaged at this point.
  auto parsed = parse_release_version(version ? *version : *name);
  if (!parsed) return kInvalid;
  m.version = std::move(*parsed);
  m.notes = notes.value_or("");

  if (pub_date) {
    m.pub_date = parse_rfc3339(*pub_date);
    if (!m.pub_date) return kInvalid;
  }
  if (m.platforms) {
    for (const auto& [key, entry] : *m.platforms) {
      // Only the entry URLs are checked here; a top-level url or signature is ignored when
      // platforms is present.
      if (!is_valid_url(entry.url)) return kInvalid;
    }
  } else {
    if (!url || !signature || !is_valid_url(*url)) return kInvalid;
    m.package = PlatformEntry{std::move(*url), std::move(*signature)};
  }
  return m;
}

const PlatformEntry* entry_for(const Manifest& manifest, std::initializer_list<std::string_view> keys) {
  if (!manifest.platforms) return manifest.package ? &*manifest.package : nullptr;
  // The keys are in order of preference: the first one found wins, even when later ones are also
  // present.
  for (std::string_view key : keys) {
    auto it = manifest.platforms->find(std::string(key));
    if (it != manifest.platforms->end()) return &it->second;
  }
  return nullptr;
}

}  // namespace keldra
