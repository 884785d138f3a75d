#include "vault/vault_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/codec.h"
#include "base/unicode.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace keldra {
namespace {

using json::Reader;

constexpr std::string_view kDefaultLevel = "normal";
constexpr std::string_view kDefaultFileName = "vault.keldra";

constexpr std::array<std::string_view, 13> kV2Fields = {
    "version",  "level",    "kdf_mem_kib", "kdf_iterations", "kdf_parallelism", "pw_salt",  "pw_nonce",
    "pw_wrap",  "rec_salt", "rec_nonce",   "rec_wrap",       "data_nonce",      "data_ct",
};
constexpr std::size_t kDataCtField = 12;
// Everything but level and the three rec_ texts.
constexpr json::RecordShape kV2Shape{
    .name = "struct VaultFileV2",
    .fields = kV2Fields,
    .required = json::first_fields(13) & ~((1ull << 1) | (1ull << 8) | (1ull << 9) | (1ull << 10)),
};

constexpr std::array<std::string_view, 7> kV1Fields = {
    "level", "kdf_mem_kib", "kdf_iterations", "kdf_parallelism", "salt", "nonce", "ciphertext",
};
constexpr json::RecordShape kV1Shape{
    .name = "struct VaultFileV1",
    .fields = kV1Fields,
    .required = json::first_fields(7) & ~1ull,
};

constexpr std::array<std::string_view, 1> kPeekFields = {"version"};
constexpr json::RecordShape kPeekShape{.name = "struct Peek", .fields = kPeekFields, .required = 1};

template <class Record, class ReadField>
std::expected<Record, json::Error> read_whole(std::span<const std::uint8_t> bytes, const json::RecordShape& shape,
                                              Record record, ReadField read_field) {
  Reader r(bytes);
  if (auto ok = json::read_record(r, shape, [&](Reader& rr, std::size_t i) { return read_field(rr, i, record); });
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = r.finish(); !ok) return std::unexpected(std::move(ok.error()));
  return record;
}

std::expected<void, json::Error> read_v2_field(Reader& r, std::size_t i, VaultFileV2& f) {
  switch (i) {
    case 0: return r.read(f.version);
    case 1: return r.read(f.level);
    case 2: return r.read(f.kdf_mem_kib);
    case 3: return r.read(f.kdf_iterations);
    case 4: return r.read(f.kdf_parallelism);
    case 5: return r.read(f.pw_salt);
    case 6: return r.read(f.pw_nonce);
    case 7: return r.read(f.pw_wrap);
    case 8: return r.read(f.rec_salt);
    case 9: return r.read(f.rec_nonce);
    case 10: return r.read(f.rec_wrap);
    case 11: return r.read(f.data_nonce);
    default: return r.read(f.data_ct);
  }
}

std::expected<void, json::Error> read_v1_field(Reader& r, std::size_t i, VaultFileV1& f) {
  switch (i) {
    case 0: return r.read(f.level);
    case 1: return r.read(f.kdf_mem_kib);
    case 2: return r.read(f.kdf_iterations);
    case 3: return r.read(f.kdf_parallelism);
    case 4: return r.read(f.salt);
    case 5: return r.read(f.nonce);
    default: return r.read(f.ciphertext);
  }
}

// The pretty version-2 text, one member per line in the file's key order,
// up to the opening quote of `data_ct`: the ciphertext's Base64, most of
// the file, follows, then kFileEnd. Every value but the level is a number
// or Base64, which needs no escaping. Nothing when the level is not UTF-8.
std::optional<std::string> write_file_head(const VaultFileV2& f) {
  std::string level;
  json::PlainWriter lw(level);
  lw.string(f.level);
  if (!lw.status()) return std::nullopt;

  std::string out;
  out.reserve(320 + level.size() + f.pw_salt.size() + f.pw_nonce.size() + f.pw_wrap.size() + f.rec_salt.size() +
              f.rec_nonce.size() + f.rec_wrap.size() + f.data_nonce.size());
  auto key = [&](std::string_view name) {
    out += out.empty() ? "{\n  \"" : ",\n  \"";
    out += name;
    out += "\": ";
  };
  auto number = [&](std::string_view name, std::uint32_t v) {
    key(name);
    out += std::to_string(v);
  };
  auto base64 = [&](std::string_view name, std::string_view text) {
    key(name);
    out += '"';
    out += text;
    out += '"';
  };
  number("version", f.version);
  key("level");
  out += level;
  number("kdf_mem_kib", f.kdf_mem_kib);
  number("kdf_iterations", f.kdf_iterations);
  number("kdf_parallelism", f.kdf_parallelism);
  base64("pw_salt", f.pw_salt);
  base64("pw_nonce", f.pw_nonce);
  base64("pw_wrap", f.pw_wrap);
  base64("rec_salt", f.rec_salt);
  base64("rec_nonce", f.rec_nonce);
  base64("rec_wrap", f.rec_wrap);
  base64("data_nonce", f.data_nonce);
  key("data_ct");
  out += '"';
  return out;
}

constexpr std::string_view kFileEnd = "\"\n}";

// Bytes of the sealed content encoded and written at a time: 256 KiB of
// text, which stays in the cache between encoding and writing. A whole
// number of Base64 groups (3 bytes), so that the pieces' texts join.
constexpr std::size_t kSealedPiece = 192 * 1024;

// Writes the whole file: the head, the Base64 of the sealed content a
// piece at a time, and the end.
std::expected<void, int> write_file_text(AtomicFileWriter& file, std::string_view head,
                                         std::span<const std::uint8_t> sealed) {
  std::string buffer(head.size() + base64_length(kSealedPiece) + kFileEnd.size(), '\0');
  char* const start = buffer.data();
  char* p = std::copy(head.begin(), head.end(), start);
  for (std::size_t from = 0;;) {
    const std::size_t n = std::min(kSealedPiece, sealed.size() - from);
    p = base64_encode_to(sealed.subspan(from, n), p);
    from += n;
    if (from == sealed.size()) break;  // the last piece goes out with the end
    if (auto w = file.write(as_bytes(std::string_view(start, p))); !w) return w;
    p = start;
  }
  p = std::copy(kFileEnd.begin(), kFileEnd.end(), p);
  return file.write(as_bytes(std::string_view(start, p)));
}

// The file's text up to its ciphertext, for content sealed under `nonce`.
std::optional<std::string> file_head(const Unlocked& vault, std::span<const std::uint8_t> nonce) {
  VaultFileV2 file;
  file.level = vault.level;
  file.kdf_mem_kib = vault.kdf.mem_kib;
  file.kdf_iterations = vault.kdf.iterations;
  file.kdf_parallelism = vault.kdf.parallelism;
  auto pw = encode_wrapped(vault.pw);
  file.pw_salt = std::move(pw.salt);
  file.pw_nonce = std::move(pw.nonce);
  file.pw_wrap = std::move(pw.wrap);
  if (vault.rec) {
    auto rec = encode_wrapped(*vault.rec);
    file.rec_salt = std::move(rec.salt);
    file.rec_nonce = std::move(rec.nonce);
    file.rec_wrap = std::move(rec.wrap);
  }
  file.data_nonce = base64_encode(nonce);
  return write_file_head(file);
}

// The file name with ".tmp" appended, beside the target. A target without a
// usable name borrows the default one.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::string name = target.filename().native();
  if (name.empty() || !is_valid_utf8(name)) name = kDefaultFileName;
  return target.parent_path() / (name + ".tmp");
}

// The text of the top-level member `wanted`, as a general JSON value holds
// it (the last occurrence counts). Nothing when the file cannot be read or
// is not one well-formed JSON value, or the member is missing or no text.
std::optional<std::string> top_level_text(const std::filesystem::path& path, std::string_view wanted) {
  auto bytes = read_limited(path, kVaultReadLimit);
  if (!bytes) return std::nullopt;
  Reader r(bytes->span());
  auto type = r.peek();
  if (!type || *type != json::Type::Object || !r.begin_object()) return std::nullopt;
  std::optional<std::string> found;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    const bool is_wanted = key == wanted;
    auto t = r.peek();
    if (!t) return std::nullopt;
    if (is_wanted && *t == json::Type::String) {
      found.emplace();
      if (!r.read_string(*found)) return std::nullopt;
      continue;
    }
    if (is_wanted) found.reset();
    if (!r.skip_value()) return std::nullopt;
  }
  if (!r.finish()) return std::nullopt;
  return found;
}

}  // namespace

std::string default_level() { return std::string(kDefaultLevel); }

VaultError vault_error_from_read(ReadError e) noexcept {
  return e == ReadError::TooLarge ? VaultError::Corrupt : VaultError::Internal;
}

std::expected<SecretBytes, VaultError> vault_read_limited(const std::filesystem::path& path, std::uint64_t limit,
                                                          KnownFile* seen) {
  auto bytes = read_limited(path, limit, seen);
  if (!bytes) return std::unexpected(vault_error_from_read(bytes.error()));
  return std::move(*bytes);
}

std::expected<std::uint32_t, VaultError> parse_peek(std::span<const std::uint8_t> bytes) {
  auto peek = read_whole(bytes, kPeekShape, Peek{}, [](Reader& r, std::size_t, Peek& p) { return r.read(p.version); });
  if (!peek) return std::unexpected(VaultError::Corrupt);
  return peek->version;
}

std::expected<VaultFileV2, json::Error> parse_vault_file_v2(std::span<const std::uint8_t> bytes) {
  VaultFileV2 init;
  init.level = default_level();
  return read_whole(bytes, kV2Shape, std::move(init), read_v2_field);
}

std::expected<VaultFileV1, json::Error> parse_vault_file_v1(std::span<const std::uint8_t> bytes) {
  VaultFileV1 init;
  init.level = default_level();
  return read_whole(bytes, kV1Shape, std::move(init), read_v1_field);
}

bool is_vault_file(std::span<const std::uint8_t> bytes) {
  auto version = parse_peek(bytes);
  if (!version) return false;
  if (*version == 2) return parse_vault_file_v2(bytes).has_value();
  if (*version == 1) return parse_vault_file_v1(bytes).has_value();
  return false;
}

namespace {

std::expected<void, VaultError> write_vault(const std::filesystem::path& path, const Unlocked& vault,
                                            WriteOptions options) {
  // The content is written straight into its buffer, sealed there, and
  // its Base64 written to the file; the buffer is wiped when it goes.
  auto content = write_vault_data(vault.data, {.spare = kTagBytes});
  if (!content) return std::unexpected(VaultError::Internal);
  content->extend(kTagBytes);
  const std::span<std::uint8_t> sealed(reinterpret_cast<std::uint8_t*>(content->data()), content->size());
  const auto nonce = aead_seal_in_place(vault.key.span(), sealed);
  if (!nonce) return std::unexpected(VaultError::Crypto);
  const auto head = file_head(vault, *nonce);
  if (!head) return std::unexpected(VaultError::Internal);
  if (!make_dirs(path.parent_path())) return std::unexpected(VaultError::Internal);
  // The file's length is known before anything is written, for the
  // reader's limit.
  options.limit = kVaultReadLimit;
  AtomicFileWriter out(path, temp_path_for(path), options);
  if (auto opened = out.open(head->size() + base64_length(sealed.size()) + kFileEnd.size()); !opened) {
    return std::unexpected(opened.error() == EFBIG ? VaultError::TooLarge : VaultError::Internal);
  }
  if (!write_file_text(out, *head, sealed) || !out.commit()) return std::unexpected(VaultError::Internal);
  return {};
}

}  // namespace

std::expected<void, VaultError> save_vault(const std::filesystem::path& path, const Unlocked& vault,
                                           std::optional<KnownFile>* known) {
  return write_vault(path, vault, {.follow_links = true, .known = known});
}

std::expected<void, VaultError> save_vault_copy(const std::filesystem::path& path, const Unlocked& vault) {
  return write_vault(path, vault, {});
}

namespace {

// The steps of opening that follow reading the file: `decode()` gives the
// ciphertext, tag last, decoded into wiping room (nothing when it is not
// Base64), where it is opened, its tag checked before a byte of it is
// deciphered, and only then read.
template <class Decode>
std::expected<Unlocked, VaultError> open_content(const VaultFileV2& file, SecretBytes key, Decode decode) {
  auto pw = decode_wrapped(file.pw_salt, file.pw_nonce, file.pw_wrap);
  if (!pw) return std::unexpected(VaultError::Corrupt);
  std::optional<WrappedKey> rec;
  if (!file.rec_wrap.empty()) {
    rec = decode_wrapped(file.rec_salt, file.rec_nonce, file.rec_wrap);
    if (!rec) return std::unexpected(VaultError::Corrupt);
  }
  auto nonce = base64_decode(file.data_nonce);
  if (!nonce) return std::unexpected(VaultError::Corrupt);
  const std::optional<std::span<std::uint8_t>> sealed = decode();
  if (!sealed) return std::unexpected(VaultError::Corrupt);
  const auto plain = aead_open_in_place(key.span(), nonce->span(), *sealed);
  if (!plain) return std::unexpected(VaultError::WrongPassword);
  auto data = parse_vault_data(*plain);
  if (!data) return std::unexpected(VaultError::Corrupt);

  return Unlocked{
      .level = file.level,
      .kdf = KdfParams{file.kdf_mem_kib, file.kdf_iterations, file.kdf_parallelism},
      .pw = std::move(*pw),
      .rec = std::move(rec),
      .data = std::move(*data),
      .key = std::move(key),
  };
}

}  // namespace

std::expected<Unlocked, VaultError> open_v2(const VaultFileV2& file, SecretBytes key) {
  std::optional<SecretBytes> sealed;
  return open_content(file, std::move(key), [&]() -> std::optional<std::span<std::uint8_t>> {
    sealed = base64_decode(file.data_ct);
    if (!sealed) return std::nullopt;
    return sealed->span();
  });
}

std::expected<void, VaultError> PendingV2::read(SecretBytes bytes) {
  bytes_ = std::move(bytes);
  file_.level = default_level();
  auto read_field = [this](Reader& r, std::size_t i, VaultFileV2& f) -> std::expected<void, json::Error> {
    if (i != kDataCtField) return read_v2_field(r, i, f);
    ct_at_ = r.offset();
    auto text = r.read_string_view(ct_scratch_);
    if (!text) return std::unexpected(std::move(text.error()));
    ct_text_ = *text;
    return {};
  };
  auto file = read_whole(bytes_.span(), kV2Shape, std::move(file_), read_field);
  if (!file || file->version != 2) return std::unexpected(VaultError::Corrupt);
  file_ = std::move(*file);
  return {};
}

std::expected<Unlocked, VaultError> PendingV2::open(SecretBytes key) {
  return open_content(file_, std::move(key), [this]() -> std::optional<std::span<std::uint8_t>> {
    // Decoded over the value's own text, which is as long as the text at
    // least, and behind it where it is that text: each group of the text
    // is read before its bytes are written.
    std::uint8_t* const at = bytes_.data() + ct_at_;
    const auto n = base64_decode_to(std::exchange(ct_text_, {}), at);
    if (!n) return std::nullopt;
    return std::span<std::uint8_t>(at, *n);
  });
}

void drop_unlocked(Unlocked& vault) noexcept {
  vault.key.clear();
  vault.key = SecretBytes{};
  vault.level = std::string();
  vault.pw = WrappedKey{};
  vault.rec.reset();
  drop_vault_data(vault.data);
}

std::string read_level(const std::filesystem::path& path) {
  auto level = top_level_text(path, "level");
  return level ? std::move(*level) : default_level();
}

bool file_has_recovery(const std::filesystem::path& path) {
  auto wrap = top_level_text(path, "rec_wrap");
  return wrap && !wrap->empty();
}

}  // namespace keldra
