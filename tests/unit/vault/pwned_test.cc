/*
 * Checks the breach-lookup helpers: turning a password into hash text, reading a password's count
 * from a range response body, and the error codes shown for failed lookups.
 */
#include "vault/pwned.h"

#include <gtest/gtest.h>

#include <string>

namespace keldra {
namespace {

TEST(PasswordHashText, UpperHexSha1) {
  // Expects 40 upper-case hex digits; UTF-8 input is hashed as the bytes given.
  EXPECT_EQ(password_hash_text(""), std::string_view("DA851686A99384361448499F1C6478826881C54A"));
  EXPECT_EQ(password_hash_text("password"), std::string_view("5B471832015FA1C0345C6DCA049587F81D97175B"));
  EXPECT_EQ(password_hash_text("\xC3\xA9t\xC3\xA9"), std::string_view("64CE9550EAA7C92780964D4AD7F25D28F20B5DDC"));
}

TEST(CountInRangeBody, Lines) {
  // This is the "password" hash with its first five hex digits removed; the body lists suffixes,
  // each with a count after a colon.
  const std::string suffix = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
  std::string lower = suffix;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string other = "0000000000000000000000000000000000A";
  struct Case {
    std::string body;
    std::int64_t count;
  };
  // Matching ignores case and accepts CRLF line ends, and whitespace around the count is ignored.
  // The first line that matches decides, even when its count is unreadable and yields 0. One sign
  // is allowed, but a value beyond int64 or a second colon yields 0. Lines with no colon, or with
  // a suffix that is too long or too short, are skipped.
  const Case cases[] = {
      {other + ":5\n" + suffix + ":12\n", 12},
      {other + ":5\r\n" + suffix + ":12\r\n", 12},
      {lower + ":9", 9},
      {suffix + ":  12 \t", 12},
      {suffix + ":abc\n" + suffix + ":4", 0},  // only the first matching line counts
      {suffix + ":+7", 7},
      {suffix + ":-", 0},
      {suffix + ":-3", -3},
      {suffix + ":+-3", 0},
      {suffix + ":", 0},
      {suffix + ":9223372036854775807", 9223372036854775807},
      {suffix + ":9223372036854775808", 0},
      {suffix + ":1:2", 0},
      {suffix + "\n" + suffix + "0:3\n" + suffix.substr(1) + ":4\n" + suffix + ":6", 6},  // malformed lines skipped
      {"", 0},
      {other + ":0\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_in_range_body(c.body, suffix), c.count) << c.body;
}

TEST(PwnedError, Codes) {
  // Each failure kind maps to its own message key.
  EXPECT_EQ(pwned_error_code(PwnedError::Failed), "e.hibpFailed");
  EXPECT_EQ(pwned_error_code(PwnedError::Unreadable), "e.hibpUnreadable");
}

}  // namespace
}  // namespace keldra
