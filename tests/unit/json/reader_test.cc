/*
 * Tests the JSON reader two ways: the whole-text parse, whose failure the tables reduce to its
 * ErrorKind, and the streaming Reader, whose typed reads are driven call by call. A Reader is
 * built over one text and used in order: begin_object, then next_key and a read or skip_value for
 * each member, then finish, which refuses anything left after the value. The tables cover accepted
 * inputs and each refusal kind (Syntax, Trailing, Utf8, Depth, Range and Type), and the last test
 * checks the readable messages built from an error's found, expected and offset.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/value.h"

namespace keldra::json {
namespace {

using K = ErrorKind;

// Gives nullopt on success or the kind of the error, so each table row compares a single optional.
std::optional<ErrorKind> parse_result(std::string_view text) {
  const auto v = parse(text);
  if (v) return std::nullopt;
  return v.error().kind;
}

struct WellFormedCase {
  std::string text;
  std::optional<ErrorKind> error;  // nullopt: accepted
};

TEST(ReaderTest, AcceptsJsonAndRefusesEverythingElse) {
  // Rows holding a NUL byte are built as std::string with an explicit length, since a literal
  // would end at the NUL; the NUL after "{}" must therefore be seen and refused as Trailing.
  const WellFormedCase cases[] = {
      // accepted
      {"0", {}},
      {" \t\r\n{\"a\" : [1, -2.5e+3, true, false, null, \"x\"] } \n", {}},
      {"-0", {}},
      {"1E-7", {}},
      {"\"\"", {}},
      {"{}", {}},
      {"[]", {}},
      {"{\"a\":1,\"a\":2}", {}},  // duplicates are the record readers' concern
      {"\"\x7f/\"", {}},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", {}},
      // syntax
      {"", K::Syntax},
      {"   ", K::Syntax},
      {"\xef\xbb\xbf{}", K::Syntax},  // byte-order mark
      {"{", K::Syntax},
      {"[1,]", K::Syntax},
      {"[,1]", K::Syntax},
      {"{\"a\":1,}", K::Syntax},
      {"{\"a\" 1}", K::Syntax},
      {"{1:2}", K::Syntax},
      {"['a']", K::Syntax},
      {"[1 2]", K::Syntax},
      {"[1}", K::Syntax},
      {"tru", K::Syntax},
      {"nul", K::Syntax},
      {"True", K::Syntax},
      {"01", K::Syntax},
      {"-", K::Syntax},
      {"+1", K::Syntax},
      {"1.", K::Syntax},
      {".5", K::Syntax},
      {"1e", K::Syntax},
      {"1e+", K::Syntax},
      {"NaN", K::Syntax},
      {"\"abc", K::Syntax},
      {"\"a\tb\"", K::Syntax},  // raw control character
      {std::string("\"a\0b\"", 5), K::Syntax},
      {"\"\\x\"", K::Syntax},
      {"\"\\u12\"", K::Syntax},
      {"\"\\u12G4\"", K::Syntax},
      {"\"\\'\"", K::Syntax},
      // trailing content
      {"{} {}", K::Trailing},
      {"1 x", K::Trailing},
      {std::string("{}\0", 3), K::Trailing},
      {"\"a\"\"b\"", K::Trailing},
      // UTF-8 and surrogates
      {"\"\xff\"", K::Utf8},
      {"\"\x80\"", K::Utf8},
      {"\"\xc0\xaf\"", K::Utf8},          // overlong
      {"\"\xe0\x80\xaf\"", K::Utf8},      // overlong
      {"\"\xed\xa0\x80\"", K::Utf8},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", K::Utf8},  // above U+10FFFF
      {"\"\xc3\"", K::Utf8},              // truncated before the quote
      {"\"\xe2\x82\"", K::Utf8},
      {"\"\\ud800\"", K::Utf8},         // lone high surrogate
      {"\"\\udc00\"", K::Utf8},         // lone low surrogate
      {"\"\\ud800\\u0041\"", K::Utf8},  // high then not low
      {"\"\\ud800\\n\"", K::Utf8},
      {"\"\\ud800x\"", K::Utf8},
      {"{\"\xff\":1}", K::Utf8},  // keys are checked too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_result(c.text), c.error) << c.text;
  }
}

// Each case goes through three read paths: into a SecretString, into a std::string, and as a view
// that may use scratch. All three must give the same bytes, surrogate pairs joined into one
// four-byte sequence.
TEST(ReaderTest, UnescapesStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000\u001f\u0041")", std::string("\0\x1f" "A", 3)},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {R"("x\u0022y")", "x\"y"},
  };
  for (const auto& [text, want] : cases) {
    Reader r(text);
    SecretString s;
    ASSERT_TRUE(r.read_string(s)) << text;
    EXPECT_EQ(s.view(), want) << text;
    std::string plain;
    // A fresh Reader for each path, since a read consumes the string.
    Reader r2(text);
    ASSERT_TRUE(r2.read_string(plain));
    EXPECT_EQ(plain, want);
    std::string scratch;
    Reader r3(text);
    // With escapes present the result cannot point into the text, so the view refers to the
    // unescaped copy built in scratch.
    auto view = r3.read_string_view(scratch);
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, want);
  }
  // Without escapes the view is of the text itself.
  std::string scratch;
  const std::string unescaped = "\"plain\"";
  Reader plain_reader(unescaped);
  auto view = plain_reader.read_string_view(scratch);
  ASSERT_TRUE(view);
  // The view starts just past the opening quote of the source, so no copy was made.
  EXPECT_EQ(view->data(), unescaped.data() + 1);
  EXPECT_TRUE(scratch.empty());
}

// Keys come back unescaped through the string_view; next_key holds true while another member
// follows and false at the closing brace.
TEST(ReaderTest, EscapedKeysAreUnescaped) {
  Reader r(R"({"n\u0061me":1,"plain":2})");
  ASSERT_TRUE(r.begin_object());
  std::string_view key;
  ASSERT_TRUE(*r.next_key(key));
  EXPECT_EQ(key, "name");
  ASSERT_TRUE(r.skip_value());
  ASSERT_TRUE(*r.next_key(key));
  EXPECT_EQ(key, "plain");
  ASSERT_TRUE(r.skip_value());
  // After the last member next_key gives false, and finish then succeeds because nothing follows
  // the object.
  EXPECT_FALSE(*r.next_key(key));
  EXPECT_TRUE(r.finish());
}

// kMaxDepth nested arrays parse and one more level gives Depth. A million opening brackets with no
// closers must also give Depth rather than Syntax, so the limit is hit before the end of the text
// is reached.
TEST(ReaderTest, NestingStopsAtTheLimit) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(kMaxDepth)));
  EXPECT_EQ(parse_result(nested(kMaxDepth + 1)), K::Depth);
  EXPECT_EQ(parse_result(std::string(1'000'000, '[')), K::Depth);

  // Skipping an unknown value applies the same limit.
  // One level more for the object itself.
  const std::string deep_object = "{\"x\":" + nested(kMaxDepth) + "}";
  // The object is one level, so the arrays under "x" reach kMaxDepth + 1 in all and skip_value
  // refuses them with Depth.
  Reader r(deep_object);
  ASSERT_TRUE(r.begin_object());
  std::string_view key;
  ASSERT_TRUE(*r.next_key(key));
  const auto skipped = r.skip_value();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().kind, K::Depth);
}

TEST(ReaderTest, SkipValueChecksWhatItSkips) {
  // Each text is malformed only inside the skipped value, so skip_value must check the grammar and
  // not just match brackets.
  for (std::string_view bad : {R"({"a":[1,{"b":tru}]})", R"({"a":[1,]})", R"({"a":"\q"})", R"({"a":01})"}) {
    Reader r(bad);
    ASSERT_TRUE(r.begin_object());
    std::string_view key;
    ASSERT_TRUE(*r.next_key(key));
    EXPECT_FALSE(r.skip_value()) << bad;
  }
  Reader r(R"([{"a":[[],{},"s",-1.5e3,null,true]},2] 3)");
  // skip_value consumes the whole first array with its nested values and stops before " 3", so
  // finish reports Trailing.
  EXPECT_TRUE(r.skip_value());
  EXPECT_EQ(r.finish().error().kind, K::Trailing);
}

// Integers: what each typed read takes, and the error it gives otherwise.
struct IntegerCase {
  std::string text;
  // Expected results of read_u32 and read_u64, both held in uint64_t; nullopt means that read must
  // fail with refusal.
  std::optional<std::uint64_t> u32, u64;
  std::optional<std::int64_t> i64;
  ErrorKind refusal;  // when a read refuses: Type for floating values, Range for integers
};

// "-0" is refused by the unsigned reads but read as 0 by read_i64. Floating forms with an integral
// value, such as 6.0, 1e3 and -0.0, still fail with Type, not Range.
TEST(ReaderTest, IntegersAtTheEdgesOfTheirTypes) {
  const IntegerCase cases[] = {
      {"0", 0, 0, 0, K::Range},
      {"-0", {}, {}, 0, K::Range},  // unsigned reads take no sign
      {"4294967295", 4294967295u, 4294967295u, 4294967295, K::Range},
      {"4294967296", {}, 4294967296u, 4294967296, K::Range},
      {"-1", {}, {}, -1, K::Range},
      {"9223372036854775807", {}, 9223372036854775807u, INT64_MAX, K::Range},
      {"9223372036854775808", {}, 9223372036854775808u, {}, K::Range},
      {"-9223372036854775808", {}, {}, INT64_MIN, K::Range},
      {"-9223372036854775809", {}, {}, {}, K::Range},
      {"18446744073709551615", {}, UINT64_MAX, {}, K::Range},
      {"18446744073709551616", {}, {}, {}, K::Range},
      {"123456789012345678901234567890", {}, {}, {}, K::Range},
      {"1.5", {}, {}, {}, K::Type},
      {"6.0", {}, {}, {}, K::Type},
      {"1e3", {}, {}, {}, K::Type},
      {"-0.0", {}, {}, {}, K::Type},
      {"\"5\"", {}, {}, {}, K::Type},
      {"null", {}, {}, {}, K::Type},
  };
  for (const auto& c : cases) {
    // Three readers over the same text, since each read consumes the value.
    Reader a(c.text), b(c.text), d(c.text);
    const auto u32 = a.read_u32();
    const auto u64 = b.read_u64();
    const auto i64 = d.read_i64();
    if (c.u32) {
      ASSERT_TRUE(u32) << c.text;
      EXPECT_EQ(*u32, *c.u32) << c.text;
    } else {
      ASSERT_FALSE(u32) << c.text;
      EXPECT_EQ(u32.error().kind, c.refusal) << c.text;
    }
    if (c.u64) {
      ASSERT_TRUE(u64) << c.text;
      EXPECT_EQ(*u64, *c.u64) << c.text;
    } else {
      ASSERT_FALSE(u64) << c.text;
      EXPECT_EQ(u64.error().kind, c.refusal) << c.text;
    }
    if (c.i64) {
      ASSERT_TRUE(i64) << c.text;
      EXPECT_EQ(*i64, *c.i64) << c.text;
    } else {
      ASSERT_FALSE(i64) << c.text;
      EXPECT_EQ(i64.error().kind, c.refusal) << c.text;
    }
  }
}

// type_error describes the value under the cursor. Floating values print with a decimal point, so
// 1e3 shows as 1000.0, and strings are shown escaped again.
TEST(ReaderTest, TypeErrorsDescribeWhatWasFound) {
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-12", "integer `-12`"},
      {"6.5", "floating point `6.5`"},
      {"12.0", "floating point `12.0`"},
      {"1e3", "floating point `1000.0`"},
      {R"("a\"\u0001")", R"(string "a\"\u0001")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, want] : cases) {
    Reader r(text);
    EXPECT_EQ(describe(r.type_error("x").found), want) << text;
  }
  Reader b("\"yes\"");
  const auto flag = b.read_bool();
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().kind, K::Type);
  EXPECT_EQ(flag.error().expected, "a boolean");
  EXPECT_EQ(describe(flag.error().found), "string \"yes\"");
  Reader r("[true]");
  std::string s;
  const auto e = r.read_string(s);
  // The message reads "invalid type: found, expected what at byte offset", and the offset is where
  // the array starts, byte 0.
  EXPECT_EQ(e.error().message(), "invalid type: sequence, expected a string at byte 0");
}

}  // namespace
}  // namespace keldra::json
