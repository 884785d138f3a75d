#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "json/reader.h"

namespace keldra::json {
namespace {

std::string written(std::string_view s) {
  std::string out;
  PlainWriter w(out);
  w.string(s);
  EXPECT_TRUE(w.status());
  return out;
}

TEST(WriterTest, EscapesOnlyWhatMustBeEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"line\nnext\x01", R"("line\nnext\u0001")"},
      // Longer texts are scanned eight bytes at a time: what needs a look
      // must be found at any place in a block and in the tail.
      {"abcdefg\"hijklmnopq", R"("abcdefg\"hijklmnopq")"},
      {"abcdefgh\\ijklmnop\x1f", R"("abcdefgh\\ijklmnop\u001f")"},
      {"0123456789abcdef\t", R"("0123456789abcdef\t")"},
      {"Sant\xc3\xa9 et \xc3\xa9" "cole, deux fois", "\"Sant\xc3\xa9 et \xc3\xa9" "cole, deux fois\""},
      {" !#$%&'()*+,-./[]^_`{|}~~~", R"(" !#$%&'()*+,-./[]^_`{|}~~~")"},
  };
  for (const auto& [in, want] : cases) {
    const std::string out = written(in);
    EXPECT_EQ(out, want);
    // What is written reads back to the same bytes.
    Reader r(out);
    std::string back;
    ASSERT_TRUE(r.read_string(back));
    EXPECT_EQ(back, in);
  }
}

TEST(WriterTest, RefusesTextThatIsNotUtf8) {
  for (std::string_view bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\x80", "abcdefghij\xff", "abcdefgh\xc3"}) {
    SecretString out;
    Writer w(out);
    w.begin_object();
    w.key("k");
    w.string(bad);
    w.end_object();
    ASSERT_FALSE(w.status()) << bad;
    EXPECT_EQ(w.status().error().kind, ErrorKind::Utf8);
  }
}

void write_sample(auto& w) {
  w.begin_object();
  w.member("version", std::uint32_t{2});
  w.member("name", "a");
  w.member("none", std::optional<std::string>());
  w.key("list");
  w.begin_array();
  w.i64(-9223372036854775807 - 1);
  w.boolean(true);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
}

// Texts are looked at a word of eight bytes at a time, short ones gathered
// into one word: a byte that needs a look is found at every place, in a
// text of every length around a word, and quoted_size tells the length
// written, or 0 for what is not UTF-8.
TEST(WriterTest, EveryPlaceInATextIsLookedAt) {
  auto escaped = [](std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (u < 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", u);
        out += hex;
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  for (const std::string_view odd : {"\"", "\\", "\n", "\x01", "\x1f", "\xc3\xa9", "\xe2\x82\xac", "\x7f", " ", "~"}) {
    for (std::size_t size = 1; size <= 20; ++size) {
      for (std::size_t at = 0; at + odd.size() <= size; ++at) {
        std::string text(size, 'a');
        text.replace(at, odd.size(), odd);
        const std::string out = written(text);
        EXPECT_EQ(out, escaped(text)) << size << " " << at;
        EXPECT_EQ(quoted_size(text), out.size()) << size << " " << at;
        if (static_cast<unsigned char>(odd[0]) >= 0x80) {
          text[at + odd.size() - 1] = 'a';  // a cut sequence
          EXPECT_EQ(quoted_size(text), 0u) << size << " " << at;
        }
      }
    }
  }
}

TEST(WriterTest, KeysAreEscapedLikeStrings) {
  const std::string long_key(70, 'k');
  std::string out;
  PlainWriter w(out);
  w.begin_object();
  w.member("q\"b", 1u);
  w.member("tab\tkey", 2u);
  w.member("\xc3\xa9t\xc3\xa9", 3u);
  w.member(long_key, 4u);
  w.member("", 5u);
  w.member(std::string_view(), 6u);  // empty with a null pointer, as a parsed empty key can be
  w.end_object();
  EXPECT_TRUE(w.status());
  EXPECT_EQ(out, R"({"q\"b":1,"tab\tkey":2,")" "\xc3\xa9t\xc3\xa9" R"(":3,")" + long_key + R"(":4,"":5,"":6})");

  SecretString secret;
  Writer bad(secret);
  bad.begin_object();
  bad.member("\xff", true);
  bad.end_object();
  EXPECT_FALSE(bad.status());
}

TEST(WriterTest, CompactAndPrettyLayouts) {
  std::string compact;
  PlainWriter c(compact);
  write_sample(c);
  EXPECT_EQ(compact, R"({"version":2,"name":"a","none":null,"list":[-9223372036854775808,true,{},[]],"empty":[]})");

  std::string pretty;
  PlainWriter p(pretty, Style::Pretty);
  write_sample(p);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"version\": 2,\n"
            "  \"name\": \"a\",\n"
            "  \"none\": null,\n"
            "  \"list\": [\n"
            "    -9223372036854775808,\n"
            "    true,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}");

  SecretString secret;
  Writer s(secret);
  write_sample(s);
  EXPECT_EQ(secret.view(), compact);
}

}  // namespace
}  // namespace keldra::json
