/*
 * Turns reader errors into the one-line messages used in logs and tests, and formats floats for
 * them. describe() words a Found value. Error::message() builds the text from the error kind, the
 * field, what was expected and the byte offset.
 */
#include "json/error.h"

#include <charconv>
#include <cmath>

#include "json/detail.h"
#include "json/writer.h"

namespace keldra::json {

namespace detail {

std::string format_float(double d) {
  char buf[64];
  // std::to_chars without a precision writes the shortest text that reads back as the same double.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // 12.0 prints as "12" and gains ".0". 1e300 prints as "1e+300" and keeps its 'e'. inf and nan
  // are left bare.
  if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace detail

std::string describe(const Found& found) {
  switch (found.kind) {
    case Found::Kind::None: return "nothing";
    case Found::Kind::Null: return "null";
    case Found::Kind::Bool: return "boolean `" + std::string(found.text.view()) + "`";
    case Found::Kind::Integer: return "integer `" + std::string(found.text.view()) + "`";
    case Found::Kind::Float: return "floating point `" + std::string(found.text.view()) + "`";
    case Found::Kind::String: {
      std::string out = "string ";
      // The writer quotes and escapes the content, so control bytes show as JSON escapes.
      PlainWriter w(out);
      w.string(found.text.view());
      return out;
    }
    case Found::Kind::Array: return "sequence";
    case Found::Kind::Object: return "map";
  }
  return "nothing";
}

std::string Error::message() const {
  // A found string is named only as "a string", so secret content never reaches a message.
  const std::string what = found.kind == Found::Kind::String ? std::string("a string") : describe(found);
  std::string m;
  switch (kind) {
    case ErrorKind::Syntax: m = "malformed JSON"; break;
    case ErrorKind::Utf8: m = "string is not UTF-8"; break;
    case ErrorKind::Depth: m = "nesting too deep"; break;
    case ErrorKind::Trailing: m = "trailing characters"; break;
    case ErrorKind::Type: m = "invalid type: " + what + ", expected " + std::string(expected); break;
    case ErrorKind::Range: m = "invalid value: " + what + ", expected " + std::string(expected); break;
    case ErrorKind::Missing: m = "missing field `" + std::string(field) + "`"; break;
    case ErrorKind::Duplicate: m = "duplicate field `" + std::string(field) + "`"; break;
    case ErrorKind::Length:
      // With length 2 and limit 3 this reads "expected struct Entry with 3 elements". A length at
      // or above the limit asks for fewer elements.
      m = "invalid length " + std::to_string(length) + ", expected ";
      m += length < limit ? std::string(expected) + " with " + std::to_string(limit) + " elements"
                          : std::string("fewer elements in array");
      break;
  }
  // Missing and Duplicate already name the field in their own wording.
  if (!field.empty() && kind != ErrorKind::Missing && kind != ErrorKind::Duplicate) {
    m += " in field `" + std::string(field) + "`";
  }
  return m + " at byte " + std::to_string(offset);
}

}  // namespace keldra::json
