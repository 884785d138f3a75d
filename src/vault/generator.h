#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace keldra {

struct PasswordOptions {
  std::size_t length = 0;  // 1 to 256 characters
  bool lowercase = false;  // a-z
  bool uppercase = false;  // A-Z
  bool digits = false;     // 0-9
  bool symbols = false;    // !@#$%^&*()-_=+[]{};:,.?
};

struct PassphraseOptions {
  std::size_t words = 0;  // 1 to 32
  std::string separator;  // put between the words and before the number; may be empty
  bool capitalize = false;
  bool number = false;  // end with one random digit
};

enum class GenError : std::uint8_t {
  Charset,  // no character class, or a word list with no word / over 65,536
  Length,   // length or word count out of range
  Random,   // the random source failed
};

// "e.genCharset", "e.genLength", and "e.internal" for anything else.
std::string gen_error_code(GenError e);

// A password of exactly `length` characters drawn uniformly from the chosen
// classes (lower, upper, digits, symbols, in that order). The length is
// checked before the classes.
std::expected<SecretString, GenError> generate_password(const PasswordOptions& opts);

// `words` words drawn uniformly from word_list(), joined by the separator,
// optionally capitalised and followed by the separator and a digit drawn
// after the words. The word count is checked before the list is read.
std::expected<SecretString, GenError> generate_passphrase(const PassphraseOptions& opts);

// The same with another list: one word per line, a trailing CR dropped,
// empty lines skipped.
std::expected<SecretString, GenError> generate_passphrase(const PassphraseOptions& opts, std::string_view list);

}  // namespace keldra
