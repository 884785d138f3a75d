/*
 * Tests read_record, which reads a record described by a RecordShape, either from a Reader or from
 * a parsed Value. In object form fields are matched by key and in array form by position, and the
 * callback gets each present field's index with the value to read. Pair and its shape are the
 * sample record: read_pair reads it from a stream and then refuses trailing content, while
 * read_pair_value reads it from a parsed tree. The tests cover key order and escapes, unknown
 * keys, defaults of the optional fields, duplicates, missing fields, array length limits and the
 * messages given, as well as read_list and reading an optional text.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/value.h"

namespace keldra::json {
namespace {

// A small record: two required fields, then an optional flag and an optional
// time, array form of 2 to 4 values.
struct Pair {
  SecretString label;
  std::uint32_t count = 0;
  bool on = false;
  // A default other than zero lets a test tell an absent when from a given one.
  std::int64_t when = 7;
};

constexpr std::string_view kPairFields[] = {"label", "count", "on", "when"};
// Shape: the type name used in messages, the field names by index, the first two fields required,
// then the least and greatest lengths for the array form.
constexpr RecordShape kPair{"struct Pair", kPairFields, first_fields(2), 2, 4};

// i is the field's place in kPairFields; the default branch takes index 3.
std::expected<void, Error> read_pair_field(Reader& r, Pair& p, std::size_t i) {
  switch (i) {
    case 0: return r.read(p.label);
    case 1: return r.read(p.count);
    case 2: return r.read(p.on);
    default: return r.read(p.when);
  }
}

std::expected<Pair, Error> read_pair(std::string_view text) {
  Reader r(text);
  Pair p;
  // The callback fills p by reference and gets the Reader placed on the field's value.
  auto st = read_record(r, kPair, [&](Reader& rr, std::size_t i) { return read_pair_field(rr, p, i); });
  if (!st) return std::unexpected(std::move(st.error()));
  // finish runs after the record, so text after it fails the whole read.
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  return p;
}

TEST(RecordTest, ObjectFormTakesKeysInAnyOrderAndSkipsUnknownOnes) {
  // "x" is skipped with all its nested content; "Label" differs in case, so it is unknown and
  // skipped despite holding a number.
  const auto p = read_pair(R"({"x":{"deep":[1,{"y":null}]},"count":3,"Label":5,"label":"a","when":-1})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->label.view(), "a");
  EXPECT_EQ(p->count, 3u);
  EXPECT_FALSE(p->on);     // default
  EXPECT_EQ(p->when, -1);  // given
}

// Keys in declaration order take a quicker way than others; spelled with
// escapes, spaced out, cut short or run on, they must read as any key does.
TEST(RecordTest, KeysInOrderReadAsAnyOtherKeys) {
  // A present optional is the expected when; nullopt marks a row that must fail as Duplicate. In
  // the fourth row "o" and "whenever" are near misses, both unknown, so when keeps its default of
  // 7.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {R"({"label":"a","count":1,"on":true,"when":2})", 2},
      {R"({ "label" : "a" , "count" :1,"on":true, "when"	:2 })", 2},
      {R"({"l\u0061bel":"a","c\u006funt":1,"on":true,"when":2})", 2},
      {R"({"label":"a","count":1,"o":true,"whenever":2})", 7},
      {R"({"label":"a","count":1,"when":2,"on":true})", 2},
      {R"({"label":"a","count":1,"on":true,"when":2,"when":3})", std::nullopt},
  };
  for (const auto& [text, when] : cases) {
    const auto p = read_pair(text);
    ASSERT_EQ(p.has_value(), when.has_value()) << text;
    if (!p) {
      EXPECT_EQ(p.error().kind, ErrorKind::Duplicate) << text;
      continue;
    }
    EXPECT_EQ(p->label.view(), "a") << text;
    EXPECT_EQ(p->count, 1u) << text;
    EXPECT_EQ(p->when, *when) << text;
  }
}

TEST(RecordTest, ArrayFormFillsByPositionAndDefaultsTheTail) {
  // With only two elements, on and when keep their defaults.
  const auto two = read_pair(R"(["a",1])");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->when, 7);
  const auto four = read_pair(R"(["a",1,true,9])");
  ASSERT_TRUE(four);
  EXPECT_TRUE(four->on);
  EXPECT_EQ(four->when, 9);
}

struct Refusal {
  std::string text;
  ErrorKind kind;
  std::string_view field;
  // The length the error reports, 0 for errors that are not about length.
  std::size_t length = 0;
};

TEST(RecordTest, RefusesMalformedRecords) {
  const Refusal cases[] = {
      {R"({"label":"a","count":1,"count":2})", ErrorKind::Duplicate, "count"},
      {R"({"label":"a","on":true})", ErrorKind::Missing, "count"},
      {R"({})", ErrorKind::Missing, "label"},
      {R"({"label":"a","count":1,"on":null})", ErrorKind::Type, "on"},  // null is no default
      {R"({"label":null,"count":1})", ErrorKind::Type, "label"},
      {R"({"label":"a","count":-1})", ErrorKind::Range, "count"},
      {R"({"label":"a","count":1.0})", ErrorKind::Type, "count"},
      {R"({"label":"a","count":1,"zz":[})", ErrorKind::Syntax, ""},  // a skipped value is still checked
      {R"(["a"])", ErrorKind::Length, "", 1},
      {R"([])", ErrorKind::Length, "", 0},
      {R"(["a",1,true,9,0,0])", ErrorKind::Length, "", 6},
      {R"([1,1])", ErrorKind::Type, "label"},
      {R"("a")", ErrorKind::Type, ""},
      {R"(null)", ErrorKind::Type, ""},
  };
  // field names the field the error came from. It stays empty when the error concerns the whole
  // record, including a syntax error inside a skipped unknown value.
  for (const auto& c : cases) {
    const auto p = read_pair(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().kind, c.kind) << c.text << ": " << p.error().message();
    EXPECT_EQ(p.error().field, c.field) << c.text;
    EXPECT_EQ(p.error().length, c.length) << c.text;
  }
  // A short array is described by the greatest length (4 elements), a long one as needing fewer
  // elements; a scalar where a record belongs is described as "a string", without its content.
  EXPECT_EQ(read_pair("[]").error().message(), "invalid length 0, expected struct Pair with 4 elements at byte 0");
  EXPECT_EQ(read_pair(R"(["a",1,true,9,0])").error().message(),
            "invalid length 5, expected fewer elements in array at byte 0");
  EXPECT_EQ(read_pair("\"a\"").error().message(), "invalid type: a string, expected struct Pair at byte 0");
}

TEST(RecordTest, ShapeWithoutArrayFormRefusesArrays) {
  // Array lengths of 0 and 0 leave the shape without an array form, so an array is a Type error
  // with found "sequence".
  constexpr RecordShape kObjectOnly{"struct Pair", kPairFields, first_fields(2), 0, 0};
  Reader r(R"(["a",1])");
  const auto st = read_record(r, kObjectOnly, [](Reader&, std::size_t) -> std::expected<void, Error> { return {}; });
  ASSERT_FALSE(st);
  EXPECT_EQ(describe(st.error().found), "sequence");
}

TEST(RecordTest, ReadListReadsEveryElementOrRefusesNonArrays) {
  // read_list calls back once for each element with the reader placed on it; spaces around commas
  // and an empty string are accepted.
  Reader r(R"([ "a" , "b" ,""])");
  std::vector<std::string> out;
  ASSERT_TRUE(read_list(r, [&](Reader& rr) { return rr.read_string(out.emplace_back()); }));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", ""}));

  Reader m(R"({"a":1})");
  const auto st = read_list(m, [](Reader& rr) { return rr.skip_value(); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid type: map, expected a sequence at byte 0");
}

TEST(RecordTest, OptionalTextTakesStringOrNull) {
  // The optional starts filled, so the test shows that null resets it to nullopt.
  std::optional<std::string> v = "old";
  Reader null_text("null");
  ASSERT_TRUE(null_text.read(v));
  EXPECT_EQ(v, std::nullopt);
  // The raw text holds an escaped backslash, which reads back as a single one.
  Reader text(R"("C:\\x")");
  ASSERT_TRUE(text.read(v));
  EXPECT_EQ(v, "C:\\x");
  Reader number("5");
  const auto e = number.read(v);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "invalid type: integer `5`, expected a string or null at byte 0");
}

// The same record read from a parsed value, the way command arguments are.
std::expected<Pair, Error> read_pair_value(std::string_view text) {
  // parse takes the whole text first, so syntax and trailing-content errors come from it, before
  // any field is read.
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  Pair p;
  // The callback gets each field's Value; take_string moves the text out of the value into the
  // SecretString.
  auto st = read_record(*v, kPair, [&](Value& f, std::size_t i) -> std::expected<void, Error> {
    switch (i) {
      case 0: {
        auto s = f.take_string();
        if (!s) return std::unexpected(s.error());
        p.label = std::move(*s);
        return {};
      }
      case 1: {
        auto n = f.to_u32();
        if (!n) return std::unexpected(n.error());
        p.count = *n;
        return {};
      }
      case 2: {
        auto b = f.to_bool();
        if (!b) return std::unexpected(b.error());
        p.on = *b;
        return {};
      }
      default: {
        auto n = f.to_i64();
        if (!n) return std::unexpected(n.error());
        p.when = *n;
        return {};
      }
    }
  });
  if (!st) return std::unexpected(std::move(st.error()));
  return p;
}

TEST(RecordTest, ParsedValuesAreReadInNameOrderBeforeAbsentFieldsAreLookedFor) {
  // "count" sorts before "label": its type error wins over the missing label;
  // a member whose name matches nothing is never examined.
  const auto bad = read_pair_value(R"({"on":true,"count":"6","Label":null})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Type);
  EXPECT_EQ(bad.error().field, "count");
  EXPECT_EQ(describe(bad.error().found), "string \"6\"");

  // A missing-field error carries the offset of the object, here byte 0.
  const auto missing = read_pair_value(R"({"count":6})");
  EXPECT_EQ(missing.error().message(), "missing field `label` at byte 0");

  const auto ok = read_pair_value(R"({"when":-3,"label":"x","count":4294967295,"other":{}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->label.view(), "x");
  EXPECT_EQ(ok->count, 4294967295u);
  EXPECT_EQ(ok->when, -3);

  // The parsed path gives the same length messages as the stream path.
  const auto too_long = read_pair_value(R"(["a",1,true,2,3,4])");
  EXPECT_EQ(too_long.error().message(), "invalid length 6, expected fewer elements in array at byte 0");
  const auto too_short = read_pair_value(R"(["a"])");
  EXPECT_EQ(too_short.error().message(), "invalid length 1, expected struct Pair with 4 elements at byte 0");
  const auto bad_element = read_pair_value(R"(["a",-1,true,2,3,4])");
  EXPECT_EQ(bad_element.error().kind, ErrorKind::Range);  // elements are converted before the length is judged
  const auto scalar = read_pair_value(R"("abc")");
  EXPECT_EQ(describe(scalar.error().found), "string \"abc\"");
  EXPECT_EQ(scalar.error().expected, "struct Pair");
}

}  // namespace
}  // namespace keldra::json
