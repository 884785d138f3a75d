/*
 * Generates random passwords from a chosen alphabet and passphrases from a newline-separated word
 * list. Both paths check the requested count first, then build the set to choose from, then draw
 * each position on its own through uniform_below. That function reads two random bytes per attempt
 * and draws again on values that would bias the result. A failing random source ends the whole
 * result with GenError::Random, which gen_error_code reports as "e.internal".
 */
#include "vault/generator.h"

#include <vector>

#include "base/env.h"
#include "base/wipe.h"
#include "vault/word_list.h"

namespace keldra {
namespace {

constexpr std::size_t kMaxLength = 256;
constexpr std::size_t kMaxWords = 32;
// The uniform draw reads 16 bits, so it can choose among at most 2^16 items.
constexpr std::size_t kMaxChoices = 65536;

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.?";

// A uniform index below n (1 <= n <= 65,536): 16-bit draws, low byte first,
// with the values at and above the last whole multiple of n drawn again so
// that no index is favoured.
std::expected<std::size_t, GenError> uniform_below(std::size_t n) {
  // Example: for n = 26, 65536 % 26 = 16, so limit is 65520; draws 65520 to 65535 are retried, and
  // each index then covers exactly 2520 of the accepted values.
  const std::uint32_t limit = kMaxChoices - (kMaxChoices % n);
  for (;;) {
    std::uint8_t b[2];
    if (!random_fill(b)) return std::unexpected(GenError::Random);
    const std::uint32_t v = b[0] | (std::uint32_t{b[1]} << 8);
    // The raw bytes are wiped after each draw, so no random material behind a secret stays in the
    // buffer.
    secure_wipe(b, sizeof b);
    if (v < limit) return v % n;
  }
}

// Classes are appended in a fixed order, so the same options always give the same alphabet; with
// all four it has 26 + 26 + 10 + 23 = 85 characters, well under the draw limit.
std::string build_alphabet(const PasswordOptions& opts) {
  std::string a;
  if (opts.lowercase) a += kLower;
  if (opts.uppercase) a += kUpper;
  if (opts.digits) a += kDigits;
  if (opts.symbols) a += kSymbols;
  return a;
}

std::vector<std::string_view> split_words(std::string_view list) {
  std::vector<std::string_view> words;
  while (!list.empty()) {
    const std::size_t nl = list.find('\n');
    std::string_view line = list.substr(0, nl);
    // With no newline left, the whole rest is consumed and the loop ends; otherwise the newline
    // itself is dropped too.
    list.remove_prefix(nl == std::string_view::npos ? list.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines, a lone CR included, are skipped, so every word kept has a first character for
    // the capitalising below.
    if (!line.empty()) words.push_back(line);
  }
  return words;
}

}  // namespace

std::string gen_error_code(GenError e) {
  switch (e) {
    case GenError::Charset:
      return "e.genCharset";
    case GenError::Length:
      return "e.genLength";
    case GenError::Random:
      break;
  }
  return "e.internal";
}

std::expected<SecretString, GenError> generate_password(const PasswordOptions& opts) {
  // A bad length fails before the alphabet is built, so it wins over an empty class selection.
  if (opts.length == 0 || opts.length > kMaxLength) return std::unexpected(GenError::Length);
  const std::string alphabet = build_alphabet(opts);
  if (alphabet.empty() || alphabet.size() > kMaxChoices) return std::unexpected(GenError::Charset);

  SecretString out;
  out.reserve(opts.length);
  for (std::size_t i = 0; i < opts.length; ++i) {
    auto idx = uniform_below(alphabet.size());
    if (!idx) return std::unexpected(idx.error());
    out.push_back(alphabet[*idx]);
  }
  return out;
}

std::expected<SecretString, GenError> generate_passphrase(const PassphraseOptions& opts) {
  return generate_passphrase(opts, word_list());
}

std::expected<SecretString, GenError> generate_passphrase(const PassphraseOptions& opts, std::string_view list) {
  // A bad word count fails before the list is split, so it wins over an empty list.
  if (opts.words == 0 || opts.words > kMaxWords) return std::unexpected(GenError::Length);
  const std::vector<std::string_view> words = split_words(list);
  if (words.empty() || words.size() > kMaxChoices) return std::unexpected(GenError::Charset);

  const std::string_view sep = opts.separator;
  SecretString out;
  out.reserve(opts.words * (9 + sep.size()) + sep.size() + 1);  // the longest list word has 9 letters
  for (std::size_t i = 0; i < opts.words; ++i) {
    auto idx = uniform_below(words.size());
    if (!idx) return std::unexpected(idx.error());
    if (i != 0) out.append(sep);
    const std::string_view word = words[*idx];
    const char first = word.front();
    // Only an ASCII a-z first letter is raised; a word starting with a digit or a non-ASCII byte
    // is appended unchanged.
    if (opts.capitalize && first >= 'a' && first <= 'z') {
      out.push_back(static_cast<char>(first - 'a' + 'A'));
      out.append(word.substr(1));
    } else {
      out.append(word);
    }
  }
  // The digit is drawn only after all the words and is preceded by the separator, e.g. "apple" and
  // "river" with "-" give "apple-river-7"; with an empty separator the digit is joined straight
  // onto the last word.
  if (opts.number) {
    auto digit = uniform_below(10);
    if (!digit) return std::unexpected(digit.error());
    out.append(sep);
    out.push_back(static_cast<char>('0' + *digit));
  }
  return out;
}

}  // namespace keldra
