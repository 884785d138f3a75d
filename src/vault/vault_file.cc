#include "vault/vault_file.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "base/codec.h"
#include "base/threads.h"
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

// Bytes of ciphertext sealed, then encoded and written, at a time: 256 KiB
// of text, which stays in the cache between encoding and writing. A whole
// number of cipher blocks (64 bytes) and of Base64 groups (3 bytes).
constexpr std::size_t kCiphertextPiece = 192 * 1024;

// Below this many bytes of content, a save does everything on the calling
// thread: starting threads would cost more than they save.
constexpr std::size_t kThreadedContent = 256 * 1024;

// How far a step over the content has come, in bytes.
class Progress {
 public:
  void reached(std::size_t n) {
    done_.store(n, std::memory_order_release);
    done_.notify_all();
  }
  void wait_for(std::size_t n) const {
    for (std::size_t seen; (seen = done_.load(std::memory_order_acquire)) < n;) {
      done_.wait(seen, std::memory_order_acquire);
    }
  }

 private:
  std::atomic<std::size_t> done_{0};
};

// How far the content's text stands written: two parts written at once,
// the second from `split` on.
class Written {
 public:
  explicit Written(std::size_t split) : split_(split) {}
  Progress& part(int i) { return parts_[i]; }
  // Waits until the bytes from `from` to `to` of the text are written.
  void wait_for(std::size_t from, std::size_t to) const {
    if (from < split_) parts_[0].wait_for(std::min(to, split_));
    if (to > split_) parts_[1].wait_for(to - split_);
  }

 private:
  std::size_t split_;
  Progress parts_[2];
};

// Writes the two parts of the content's text into `room` on threads of
// their own, telling `written` as they go. Not moved, since the threads
// use it.
class PartWriters {
 public:
  PartWriters(const VaultDataText& text, std::span<char> room, Written& written) {
    for (const int part : {0, 1}) {
      threads_[part] = start_or_run(room.size() >= kThreadedContent, [this, &text, room, &written, part] {
        whole_[part] = text.write_part(part, room, [&written, part](std::size_t n) { written.part(part).reached(n); });
      });
    }
  }
  PartWriters(const PartWriters&) = delete;
  PartWriters& operator=(const PartWriters&) = delete;

  // Waits for both: whether each came out at its measured length.
  bool whole() {
    for (std::jthread& t : threads_) {
      if (t.joinable()) t.join();
    }
    return whole_[0] && whole_[1];
  }

 private:
  bool whole_[2] = {false, false};
  std::jthread threads_[2];
};

// Seals the content (the text, then room for the tag) where it stands, a
// piece at a time as its text is written, on threads of its own in two
// lanes that meet where the text's two parts do: one thread enciphers the
// pieces of the first lane, another those of the second and encodes their
// Base64 ahead of the file's writing, which reaches them last, and a third
// authenticates every piece in order behind them and writes the tag. Not
// moved, since the threads use it.
class Sealing {
 public:
  Sealing(PieceSealer sealer, std::span<std::uint8_t> content, const Written& written, std::size_t split)
      : sealer_(std::move(sealer)),
        content_(content),
        written_(written),
        pieces_(std::max<std::size_t>(1, (content.size() - kTagBytes + kCiphertextPiece - 1) / kCiphertextPiece)),
        second_lane_(std::min(pieces_ - 1, (split + kCiphertextPiece - 1) / kCiphertextPiece)),
        second_text_(
            std::make_unique_for_overwrite<char[]>(base64_length((pieces_ - 1 - second_lane_) * kCiphertextPiece))) {
    const bool threaded = content.size() >= kThreadedContent;
    lanes_[0] = start_or_run(threaded, [this] { encipher(0); });
    lanes_[1] = start_or_run(threaded, [this] { encipher(1); });
    authenticator_ = start_or_run(threaded, [this] { authenticate(); });
  }
  Sealing(const Sealing&) = delete;
  Sealing& operator=(const Sealing&) = delete;

  std::size_t pieces() const noexcept { return pieces_; }
  // Piece `k` of the sealed content: kCiphertextPiece bytes but the last,
  // which holds the rest of the text and the tag.
  std::span<const std::uint8_t> piece(std::size_t k) const noexcept {
    const std::size_t from = k * kCiphertextPiece;
    return content_.subspan(from, k + 1 == pieces_ ? content_.size() - from : kCiphertextPiece);
  }
  // Waits until piece `k` can be written: its Base64 text when the second
  // lane encoded it already, else nothing (the caller encodes piece(k)).
  std::string_view ready(std::size_t k) const {
    if (k + 1 == pieces_) {
      sealed_.wait_for(1);
      return {};
    }
    if (k < second_lane_) {
      enciphered_[0].wait_for(k + 1);
      return {};
    }
    encoded_.wait_for(k - second_lane_ + 1);
    const std::size_t at = base64_length((k - second_lane_) * kCiphertextPiece);
    return {second_text_.get() + at, base64_length(kCiphertextPiece)};
  }

 private:
  std::size_t plaintext() const { return content_.size() - kTagBytes; }
  // Piece `k` without the tag.
  std::span<std::uint8_t> text(std::size_t k) const {
    const std::size_t from = k * kCiphertextPiece;
    return content_.subspan(from, k + 1 == pieces_ ? plaintext() - from : kCiphertextPiece);
  }
  void encipher(int lane) {
    const std::size_t first = lane == 0 ? 0 : second_lane_;
    const std::size_t end = lane == 0 ? second_lane_ : pieces_;
    for (std::size_t k = first; k < end; ++k) {
      const auto piece = text(k);
      const std::size_t from = k * kCiphertextPiece;
      written_.wait_for(from, from + piece.size());
      sealer_.encipher(piece, k * kCiphertextPiece);
      enciphered_[lane].reached(k - first + 1);
      if (lane == 0 || k + 1 == pieces_) continue;
      base64_encode_public(piece, second_text_.get() + base64_length((k - first) * kCiphertextPiece));
      encoded_.reached(k - first + 1);
    }
  }
  void authenticate() {
    for (std::size_t k = 0; k < pieces_; ++k) {
      if (k < second_lane_) {
        enciphered_[0].wait_for(k + 1);
      } else {
        enciphered_[1].wait_for(k - second_lane_ + 1);
      }
      sealer_.authenticate(text(k));
    }
    sealer_.finish(content_.data() + plaintext());
    sealed_.reached(1);
  }

  PieceSealer sealer_;
  std::span<std::uint8_t> content_;
  const Written& written_;
  std::size_t pieces_;
  std::size_t second_lane_;              // its first piece; the last piece is in it
  std::unique_ptr<char[]> second_text_;  // the second lane's Base64, but its last piece's
  Progress enciphered_[2];               // pieces, from each lane's first
  Progress encoded_;                     // pieces of the second lane
  Progress sealed_;                      // 1 once the tag is written
  // Last, so that they are destroyed first: that waits for their work to end.
  std::jthread lanes_[2];
  std::jthread authenticator_;
};

// Writes the whole file: the head, the sealed content's Base64 piece by
// piece (each once it can be), and the end.
std::expected<void, int> write_file_text(AtomicFileWriter& file, std::string_view head, const Sealing& sealing) {
  std::string buffer(head.size() + base64_length(kCiphertextPiece + kTagBytes) + kFileEnd.size(), '\0');
  char* const start = buffer.data();
  auto written = [start](const char* end) { return as_bytes(std::string_view(start, end)); };
  char* p = std::copy(head.begin(), head.end(), start);
  for (std::size_t k = 0; k < sealing.pieces(); ++k) {
    const std::string_view text = sealing.ready(k);
    if (!text.empty()) {
      if (p != start) {
        if (auto w = file.write(written(p)); !w) return w;
        p = start;
      }
      if (auto w = file.write(as_bytes(text)); !w) return w;
      continue;
    }
    p = base64_encode_public(sealing.piece(k), p);
    if (k + 1 == sealing.pieces()) break;  // the last piece goes out with the end
    if (auto w = file.write(written(p)); !w) return w;
    p = start;
  }
  p = std::copy(kFileEnd.begin(), kFileEnd.end(), p);
  return file.write(written(p));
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

// Saves `vault`, whose content's text (`size` characters, its second part
// from `split` on) `write_text(room, written)` starts writing into the
// room, telling `written` as it goes; what it returns tells with whole(),
// once the file's text is written, whether the text came out at its
// length. The text is sealed and the file written behind the writing; the
// content's buffer is wiped when it goes. True once saved; false when the
// text did not come out whole, nothing being committed then.
template <class WriteText>
std::expected<bool, VaultError> save_content(const std::filesystem::path& path, const Unlocked& vault,
                                             std::size_t size, std::size_t split, WriteText write_text) {
  SecretString content;
  const std::span<std::uint8_t> sealed(reinterpret_cast<std::uint8_t*>(content.extend(size + kTagBytes)),
                                       size + kTagBytes);
  auto sealer = PieceSealer::begin(vault.key.span(), size);
  if (!sealer) return std::unexpected(VaultError::Crypto);
  const auto head = file_head(vault, sealer->nonce());
  if (!head) return std::unexpected(VaultError::Internal);
  if (!make_dirs(path.parent_path())) return std::unexpected(VaultError::Internal);
  // The file's length is known before anything is written (the Base64 of
  // the sealed content has a length of its own), for the reader's limit.
  AtomicFileWriter out(path, temp_path_for(path), {.limit = kVaultReadLimit});
  if (auto opened = out.open(head->size() + base64_length(sealed.size()) + kFileEnd.size()); !opened) {
    return std::unexpected(opened.error() == EFBIG ? VaultError::TooLarge : VaultError::Internal);
  }
  Written written(split);
  auto text = write_text(std::span<char>(content.data(), size), written);
  // Last, so that it is destroyed first: that waits for the sealing to end.
  const Sealing sealing(std::move(*sealer), sealed, written, split);
  if (!write_file_text(out, *head, sealing)) return std::unexpected(VaultError::Internal);
  if (!text.whole()) return false;
  if (!out.commit()) return std::unexpected(VaultError::Internal);
  return true;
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

std::expected<SecretBytes, VaultError> vault_read_limited(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = read_limited(path, limit);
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

std::expected<void, VaultError> save_vault(const std::filesystem::path& path, const Unlocked& vault) {
  // The text is written on two threads straight into its place, where it
  // is sealed behind the writing, the file being written behind that.
  const auto text = VaultDataText::measure(vault.data);
  if (!text) return std::unexpected(VaultError::Internal);
  auto saved = save_content(path, vault, text->size(), text->split(), [&](std::span<char> room, Written& written) {
    return PartWriters(*text, room, written);
  });
  if (!saved) return std::unexpected(saved.error());
  if (*saved) return {};
  // Not the measured length, which would be a fault of measuring: saved
  // again from the text written in one piece.
  const auto content = write_vault_data(vault.data);
  if (!content) return std::unexpected(VaultError::Internal);
  struct Ready {
    bool whole() const { return true; }
  };
  saved = save_content(path, vault, content->size(), content->size(), [&](std::span<char> room, Written& written) {
    std::copy(content->begin(), content->end(), room.begin());
    written.part(0).reached(room.size());
    return Ready{};
  });
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::unexpected(VaultError::Internal);
  return {};
}

namespace {

// A content below this is checked, then read, on the calling thread.
constexpr std::size_t kCheckAsideBytes = 256 * 1024;

// Checks the content's tag while it is deciphered and read into its room,
// on a thread of its own for a long content; nothing read is kept unless
// the content is authentic: WrongPassword for one that is not, Corrupt for
// content that does not read. The ciphertext goes as soon as it is checked
// and deciphered, on whichever thread is done with it last.
std::expected<VaultData, VaultError> read_content(const PieceOpener& opener, DecodedContent& content) {
  const std::span<std::uint8_t> plain(content.plain);
  if (plain.size() < kCheckAsideBytes && !opener.authentic()) return std::unexpected(VaultError::WrongPassword);
  std::atomic<int> users{2};  // the check, and the deciphering
  std::atomic<std::size_t> deciphered{0};
  auto done_with_ciphertext = [&] {
    if (users.fetch_sub(1, std::memory_order_acq_rel) == 1) std::vector<std::uint8_t>().swap(content.sealed);
  };
  std::future<bool> authentic;
  if (plain.size() >= kCheckAsideBytes) {
    authentic = run_aside([&] {
      const bool ok = opener.authentic();
      done_with_ciphertext();
      return ok;
    });
  }
  auto data = parse_vault_data(plain, [&](std::size_t offset, std::size_t size) {
    opener.decipher(offset, plain.subspan(offset, size));
    if (deciphered.fetch_add(size, std::memory_order_relaxed) + size == plain.size() && authentic.valid()) {
      done_with_ciphertext();
    }
  });
  if (authentic.valid() && !authentic.get()) return std::unexpected(VaultError::WrongPassword);
  if (!data) return std::unexpected(VaultError::Corrupt);
  return std::move(*data);
}

// The steps of opening that follow decoding the ciphertext: `content` is
// nothing when it did not decode.
std::expected<Unlocked, VaultError> open_decoded(const VaultFileV2& file, SecretBytes key,
                                                 std::optional<DecodedContent> content) {
  auto pw = decode_wrapped(file.pw_salt, file.pw_nonce, file.pw_wrap);
  if (!pw) return std::unexpected(VaultError::Corrupt);
  std::optional<WrappedKey> rec;
  if (!file.rec_wrap.empty()) {
    rec = decode_wrapped(file.rec_salt, file.rec_nonce, file.rec_wrap);
    if (!rec) return std::unexpected(VaultError::Corrupt);
  }
  auto nonce = base64_decode(file.data_nonce);
  if (!nonce) return std::unexpected(VaultError::Corrupt);
  if (!content) return std::unexpected(VaultError::Corrupt);

  auto opener = PieceOpener::begin(key.span(), nonce->span(), content->sealed);
  if (!opener) return std::unexpected(VaultError::WrongPassword);
  auto data = read_content(*opener, *content);
  if (!data) return std::unexpected(data.error());

  return Unlocked{
      .level = file.level,
      .kdf = KdfParams{file.kdf_mem_kib, file.kdf_iterations, file.kdf_parallelism},
      .pw = std::move(*pw),
      .rec = std::move(rec),
      .data = std::move(*data),
      .key = std::move(key),
  };
}

// Decodes a ciphertext's Base64 `text`, and makes room for its plaintext.
std::optional<DecodedContent> decode_content(std::string_view text) {
  DecodedContent out;
  out.sealed.resize(text.size() / 4 * 3);
  const auto n = base64_decode_public_to(text, out.sealed.data());
  if (!n) return std::nullopt;
  out.sealed.resize(*n);
  out.plain.resize(*n < kTagBytes ? 0 : *n - kTagBytes);
  return out;
}

}  // namespace

std::expected<Unlocked, VaultError> open_v2(const VaultFileV2& file, SecretBytes key) {
  return open_decoded(file, std::move(key), decode_content(file.data_ct));
}

std::expected<void, VaultError> PendingV2::read(SecretBytes bytes) {
  bytes_ = std::move(bytes);
  return read_whole_file();
}

std::expected<void, VaultError> PendingV2::read_whole_file() {
  file_.level = default_level();
  auto read_field = [this](Reader& r, std::size_t i, VaultFileV2& f) -> std::expected<void, json::Error> {
    if (i != kDataCtField) return read_v2_field(r, i, f);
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

namespace {

// The bytes read ahead: enough for the fields the writer puts before
// data_ct.
constexpr std::size_t kHeadBytes = 4096;
// version, the cost and the pw_ texts: what the key is derived from.
constexpr std::uint64_t kKeyFields = (1ull << 0) | (7ull << 2) | (7ull << 5);

// The fields of a version-2 file ahead of data_ct, from its first bytes,
// read as the whole file is read; nothing unless they read up to data_ct's
// key with every field the key is derived from among them.
std::optional<VaultFileV2> read_head(std::span<const std::uint8_t> head) {
  VaultFileV2 f;
  f.level = default_level();
  std::uint64_t seen = 0;
  bool at_content = false;
  Reader r(head);
  (void)json::read_record(r, kV2Shape, [&](Reader& rr, std::size_t i) -> std::expected<void, json::Error> {
    if (i == kDataCtField) {
      at_content = true;
      return std::unexpected(json::Error{});  // the start ends here
    }
    seen |= 1ull << i;
    return read_v2_field(rr, i, f);
  });
  if (!at_content || (seen & kKeyFields) != kKeyFields || f.version != 2) return std::nullopt;
  return f;
}

}  // namespace

std::expected<const VaultFileV2*, ReadError> PendingV2::start(const std::filesystem::path& path,
                                                              std::uint64_t limit) {
  if (auto r = reading_.start(path, limit, bytes_, kHeadBytes); !r) return std::unexpected(r.error());
  head_ = read_head(bytes_.span());
  decoding_ = true;
  work_ = run_aside([this] {
    auto rest = reading_.finish(bytes_);
    read_ = rest ? std::expected<bool, ReadError>(read_whole_file().has_value()) : std::unexpected(rest.error());
    if (read_ && *read_) decode();
  });
  return head_ ? &*head_ : nullptr;
}

std::expected<bool, ReadError> PendingV2::finish() {
  wait();
  return read_;
}

void PendingV2::decode() {
  decoded_ = decode_content(ct_text_);
  // The file is of no more use: let it go here rather than at the end.
  ct_text_ = {};
  std::string().swap(ct_scratch_);
  bytes_ = SecretBytes{};
}

void PendingV2::wait() {
  if (work_.valid()) work_.get();
}

void PendingV2::start_decoding() {
  if (decoding_) return;
  decoding_ = true;
  work_ = run_aside([this] { decode(); });
}

std::expected<Unlocked, VaultError> PendingV2::open(SecretBytes key) {
  start_decoding();
  wait();
  return open_decoded(file_, std::move(key), std::move(decoded_));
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
