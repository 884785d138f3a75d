/*
 * Reads and writes the encrypted authenticator store file. The outer JSON holds key-derivation
 * settings, the password-wrapped and optional recovery-wrapped data key, and the sealed payload,
 * all byte fields as Base64 text. The payload is itself JSON listing the entries. Reading peeks at
 * the version, parses the full record, then open_totp_file opens the payload with a data key the
 * caller supplies. Saving reseals the entries under the store's data key and writes the file
 * through a temporary beside it.
 */
#include "totp/file.h"

#include <array>
#include <string_view>

#include "base/codec.h"
#include "base/file.h"
#include "base/unicode.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "keywrap/kdf.h"
#include "keywrap/wrap.h"

namespace keldra {
namespace {

using json::Error;
using json::Reader;
using json::RecordShape;
using Read = std::expected<void, Error>;

// The version is read alone first so the caller can choose the matching full reader.
constexpr std::array<std::string_view, 1> kPeekFields = {"version"};
constexpr RecordShape kPeekShape{"struct Peek", kPeekFields, json::first_fields(1), 1, 1};

constexpr std::array<std::string_view, 12> kV2Fields = {
    "version", "kdf_mem_kib", "kdf_iterations", "kdf_parallelism", "pw_salt",    "pw_nonce",
    "pw_wrap", "rec_salt",    "rec_nonce",      "rec_wrap",        "data_nonce", "data_ct",
};
// The three recovery fields (7 to 9) may be absent and default to "".
constexpr RecordShape kV2Shape{"struct TotpFileV2", kV2Fields, json::first_fields(12) & ~(0b111ull << 7), 12, 12};

// The older layout: KDF settings, then one salt, nonce and ciphertext, with no version field and
// no key wraps.
constexpr std::array<std::string_view, 6> kV1Fields = {
    "kdf_mem_kib", "kdf_iterations", "kdf_parallelism", "salt", "nonce", "ciphertext",
};
constexpr RecordShape kV1Shape{"struct TotpFileV1", kV1Fields, json::first_fields(6), 6, 6};

constexpr std::array<std::string_view, 1> kDataFields = {"entries"};
constexpr RecordShape kDataShape{"struct TotpData", kDataFields, json::first_fields(1), 1, 1};

// This order is the index order that read_entry's switch expects and the order in which
// write_entry writes the fields.
constexpr std::array<std::string_view, 6> kEntryFields = {"id", "label", "issuer", "secret", "digits", "period"};
constexpr RecordShape kEntryShape{"struct TotpEntry", kEntryFields, json::first_fields(6), 6, 6};

// Reads one record from the whole buffer: the value, then only white space.
template <class Fill>
bool read_whole(std::span<const std::uint8_t> bytes, const RecordShape& shape, Fill&& fill) {
  // Both the record and finish must succeed; callers see only true or false, so every parse
  // failure becomes the same TotpCorrupt.
  Reader r(bytes);
  return json::read_record(r, shape, fill).has_value() && r.finish().has_value();
}

Read read_entry(Reader& r, TotpEntry& e) {
  // i is the field's index in kEntryFields; index 5, "period", is the default case.
  return json::read_record(r, kEntryShape, [&](Reader& r, std::size_t i) -> Read {
    switch (i) {
      case 0:
        return r.read(e.id);
      case 1:
        return r.read(e.label);
      case 2:
        return r.read(e.issuer);
      case 3:
        return r.read(e.secret);
      case 4:
        return r.read(e.digits);
      default:
        return r.read(e.period);
    }
  });
}

// The temporary file is placed in the target's folder. An empty or non-UTF-8 name is replaced by
// kTotpFileName, and "/d/store.json" gives "/d/store.json.tmp".
std::filesystem::path temp_path_of(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = kTotpFileName;
  return target.parent_path() / (name + ".tmp");
}

void write_entry(json::Writer& w, const TotpEntry& e) {
  w.begin_object();
  w.member("id", e.id);
  w.member("label", e.label);
  w.member("issuer", e.issuer);
  // The secret is written as plain text; in this file this writer is reached only through
  // serialize_totp_data, whose output save_totp_file seals.
  w.member("secret", e.secret);
  w.member("digits", e.digits);
  w.member("period", e.period);
  w.end_object();
}

}  // namespace

std::expected<std::filesystem::path, std::string> totp_path(const std::filesystem::path& data_dir) {
  // An empty data folder is refused rather than yielding a bare relative file name.
  if (data_dir.empty()) return std::unexpected(totp_error_code(TotpError::Io));
  return data_dir / kTotpFileName;
}

std::expected<std::uint32_t, TotpError> read_totp_version(std::span<const std::uint8_t> bytes) {
  std::uint32_t version = 0;
  // The index is ignored, since the peek shape has one field.
  if (!read_whole(bytes, kPeekShape, [&](Reader& r, std::size_t) { return r.read(version); })) {
    return std::unexpected(TotpError::TotpCorrupt);
  }
  return version;
}

std::expected<TotpFileV2, TotpError> deserialize_totp_file_v2(std::span<const std::uint8_t> bytes) {
  TotpFileV2 f;
  // Fields 0 to 3 of kV2Fields are numbers and 4 to 11 texts, mirrored by these arrays; absent
  // recovery fields keep their empty strings.
  std::uint32_t* numbers[] = {&f.version, &f.kdf_mem_kib, &f.kdf_iterations, &f.kdf_parallelism};
  std::string* texts[] = {&f.pw_salt,  &f.pw_nonce,   &f.pw_wrap,   &f.rec_salt,
                          &f.rec_nonce, &f.rec_wrap, &f.data_nonce, &f.data_ct};
  const bool ok = read_whole(bytes, kV2Shape, [&](Reader& r, std::size_t i) -> Read {
    return i < 4 ? r.read(*numbers[i]) : r.read(*texts[i - 4]);
  });
  if (!ok) return std::unexpected(TotpError::TotpCorrupt);
  return f;
}

std::expected<TotpFileV1, TotpError> deserialize_totp_file_v1(std::span<const std::uint8_t> bytes) {
  TotpFileV1 f;
  std::uint32_t* numbers[] = {&f.kdf_mem_kib, &f.kdf_iterations, &f.kdf_parallelism};
  std::string* texts[] = {&f.salt, &f.nonce, &f.ciphertext};
  // Fields 0 to 2 are numbers and 3 to 5 texts, as in kV1Fields.
  const bool ok = read_whole(bytes, kV1Shape, [&](Reader& r, std::size_t i) -> Read {
    return i < 3 ? r.read(*numbers[i]) : r.read(*texts[i - 3]);
  });
  if (!ok) return std::unexpected(TotpError::TotpCorrupt);
  return f;
}

std::expected<TotpData, TotpError> deserialize_totp_data(std::span<const std::uint8_t> bytes) {
  TotpData data;
  const bool ok = read_whole(bytes, kDataShape, [&](Reader& r, std::size_t) -> Read {
    // Each element fills a fresh entry that is kept only after it reads fully; the first bad entry
    // fails the whole payload.
    return json::read_list(r, [&](Reader& r) -> Read {
      TotpEntry e;
      if (auto read = read_entry(r, e); !read) return read;
      data.entries.push_back(std::move(e));
      return {};
    });
  });
  if (!ok) return std::unexpected(TotpError::TotpCorrupt);
  return data;
}

std::expected<SecretString, TotpError> serialize_totp_data(const std::vector<TotpEntry>& entries) {
  SecretString out;
  json::Writer w(out);
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const TotpEntry& e : entries) write_entry(w, e);
  w.end_array();
  w.end_object();
  // A failed write is reported once at the end as Io.
  if (!w.status()) return std::unexpected(TotpError::Io);
  return out;
}

std::expected<std::string, TotpError> serialize_totp_file_v2(const TotpFileV2& f) {
  std::string out;
  // Keys are written in kV2Fields order; recovery fields are written even when empty, as "".
  json::PlainWriter w(out, json::Style::Pretty);
  w.begin_object();
  const std::pair<std::string_view, std::uint32_t> numbers[] = {
      {"version", f.version},
      {"kdf_mem_kib", f.kdf_mem_kib},
      {"kdf_iterations", f.kdf_iterations},
      {"kdf_parallelism", f.kdf_parallelism},
  };
  for (const auto& [key, value] : numbers) w.member(key, value);
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"pw_salt", &f.pw_salt},   {"pw_nonce", &f.pw_nonce},     {"pw_wrap", &f.pw_wrap},
      {"rec_salt", &f.rec_salt}, {"rec_nonce", &f.rec_nonce},   {"rec_wrap", &f.rec_wrap},
      {"data_nonce", &f.data_nonce}, {"data_ct", &f.data_ct},
  };
  for (const auto& [key, value] : texts) w.member(key, *value);
  w.end_object();
  if (!w.status()) return std::unexpected(TotpError::Io);
  return out;
}

std::expected<void, TotpError> save_totp_file(const std::filesystem::path& target, const TotpUnlocked& store,
                                              std::optional<KnownFile>* known) {
  // The plaintext lives in a wiping buffer and is wiped whatever happens next.
  auto plaintext = serialize_totp_data(store.entries);
  if (!plaintext) return std::unexpected(plaintext.error());
  // The data key comes from the unlocked store, so the wraps already held for it still unwrap a
  // key that opens the new payload.
  auto sealed = aead_seal(store.data_key.span(), plaintext->bytes());
  if (!sealed) return std::unexpected(TotpError::Crypto);

  TotpFileV2 f;
  f.version = 2;
  f.kdf_mem_kib = store.kdf_mem_kib;
  f.kdf_iterations = store.kdf_iterations;
  f.kdf_parallelism = store.kdf_parallelism;
  // Without a recovery wrap the three rec fields stay empty, which open_totp_file reads back as no
  // recovery.
  if (store.rec_wrap) {
    WrappedKeyText rec = encode_wrapped(*store.rec_wrap);
    f.rec_salt = std::move(rec.salt);
    f.rec_nonce = std::move(rec.nonce);
    f.rec_wrap = std::move(rec.wrap);
  }
  WrappedKeyText pw = encode_wrapped(store.pw_wrap);
  f.pw_salt = std::move(pw.salt);
  f.pw_nonce = std::move(pw.nonce);
  f.pw_wrap = std::move(pw.wrap);
  // Stored as Base64 text, which open_totp_file decodes.
  f.data_nonce = base64_encode(sealed->nonce);
  f.data_ct = base64_encode(sealed->ciphertext);

  auto text = serialize_totp_file_v2(f);
  if (!text) return std::unexpected(text.error());

  // A bare file name has no parent, so no folder is made.
  if (auto parent = target.parent_path(); !parent.empty()) {
    if (!make_dirs(parent)) return std::unexpected(TotpError::Io);
  }
  // A file that could not be read back would lock the user out of the store.
  const WriteOptions options{.limit = kTotpFileLimit, .follow_links = true, .known = known};
  // Any failure of this write surfaces as Io.
  if (!write_file_atomic(target, temp_path_of(target), as_bytes(*text), options)) {
    return std::unexpected(TotpError::Io);
  }
  return {};
}

std::expected<TotpUnlocked, TotpError> open_totp_file(const TotpFileV2& f, SecretBytes data_key) {
  // Every wrap must decode before the payload is tried, so a malformed wrap reports TotpCorrupt
  // even though a data key was supplied.
  auto pw_wrap = decode_wrapped(f.pw_salt, f.pw_nonce, f.pw_wrap);
  if (!pw_wrap) return std::unexpected(TotpError::TotpCorrupt);
  std::optional<WrappedKey> rec_wrap;
  // Recovery counts as present only when rec_wrap is non-empty; rec_salt and rec_nonce must then
  // decode too.
  if (!f.rec_wrap.empty()) {
    rec_wrap = decode_wrapped(f.rec_salt, f.rec_nonce, f.rec_wrap);
    if (!rec_wrap) return std::unexpected(TotpError::TotpCorrupt);
  }
  auto nonce = base64_decode(f.data_nonce);
  if (!nonce) return std::unexpected(TotpError::TotpCorrupt);
  auto ciphertext = base64_decode(f.data_ct);
  // The nonce must be exactly kNonceBytes long before aead_open is tried.
  if (!ciphertext || nonce->size() != kNonceBytes) return std::unexpected(TotpError::TotpCorrupt);

  // The key unwrapped, so a payload that does not open was altered.
  auto plaintext = aead_open(data_key.span(), nonce->span(), ciphertext->span());
  if (!plaintext) return std::unexpected(TotpError::TotpCorrupt);
  auto data = deserialize_totp_data(plaintext->span());
  // The decrypted JSON is cleared right after parsing, before either return.
  plaintext->clear();
  // A payload that opens but does not parse keeps the TotpCorrupt from deserialize_totp_data.
  if (!data) return std::unexpected(data.error());

  // The data key and KDF settings move into the store, so the next save_totp_file seals with the
  // same key and writes the same settings back.
  TotpUnlocked store;
  store.pw_wrap = std::move(*pw_wrap);
  store.entries = std::move(data->entries);
  store.rec_wrap = std::move(rec_wrap);
  store.data_key = std::move(data_key);
  store.kdf_mem_kib = f.kdf_mem_kib;
  store.kdf_iterations = f.kdf_iterations;
  store.kdf_parallelism = f.kdf_parallelism;
  return store;
}

}  // namespace keldra
