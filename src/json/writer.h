#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "json/error.h"

namespace keldra::json {

enum class Style : std::uint8_t {
  Compact,  // no white space at all
  Pretty,   // one member or element per line, two-space indent, ": " after keys
};

// Appends JSON text to a buffer: a SecretString (Writer) where the content is
// secret, a std::string (PlainWriter) otherwise. Members come out in the
// order the caller writes them. Strings escape `"` `\` \b \t \n \f \r, other
// control characters as \u00xx (lower-case hex), and copy every other
// character as its UTF-8 bytes, "/" and U+007F included.
//
// A string that is not UTF-8 cannot be written as JSON: the writer then
// records the failure (ErrorKind::Utf8), and status() reports it; the text
// written so far is not to be used.
template <class Out>
class BasicWriter {
 public:
  explicit BasicWriter(Out& out, Style style = Style::Compact) : out_(out), pretty_(style == Style::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  void string(std::string_view s);
  void string(const SecretString& s) { string(s.view()); }
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  void boolean(bool v);
  void null();

  // A key and its value in one call. An absent optional text is null.
  void member(std::string_view name, std::string_view v) {
    key(name);
    string(v);
  }
  void member(std::string_view name, const std::string& v) {
    key(name);
    string(v);
  }
  void member(std::string_view name, const char* v) {
    key(name);
    string(v);
  }
  void member(std::string_view name, const SecretString& v) {
    key(name);
    string(v);
  }
  void member(std::string_view name, const std::optional<std::string>& v) {
    key(name);
    v ? string(*v) : null();
  }
  void member(std::string_view name, bool v) {
    key(name);
    boolean(v);
  }
  void member(std::string_view name, std::int64_t v) {
    key(name);
    i64(v);
  }
  void member(std::string_view name, std::uint32_t v) {
    key(name);
    u64(v);
  }
  void member(std::string_view name, std::uint64_t v) {
    key(name);
    u64(v);
  }

  std::expected<void, Error> status() const {
    if (!failed_) return {};
    Error e;
    e.kind = ErrorKind::Utf8;
    return std::unexpected(std::move(e));
  }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void escaped(std::string_view s);
  // Grows the text and copies into it: cheaper than a range insert for
  // the many short pieces an answer is made of.
  void raw(std::string_view s) {
    if (s.empty()) return;
    const std::size_t at = out_.size();
    out_.resize(at + s.size());
    std::memcpy(out_.data() + at, s.data(), s.size());
  }

  Out& out_;
  bool pretty_;
  bool after_key_ = false;
  bool failed_ = false;
  std::vector<std::uint8_t> has_items_;  // per open container: anything written yet
};

using Writer = BasicWriter<SecretString>;
using PlainWriter = BasicWriter<std::string>;

extern template class BasicWriter<SecretString>;
extern template class BasicWriter<std::string>;

}  // namespace keldra::json
