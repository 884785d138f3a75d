/*
 * Tests the parsed Value tree. Objects keep every member, duplicates included: find gives the
 * first match, find_last the last, duplicate_name a repeated name, and sorted orders members by
 * unsigned bytes with equal names in text order. A number stays Integer while it fits between the
 * i64 minimum and the u64 maximum and is Float otherwise, and found describes a value in the same
 * words the reader's errors use. The to_u32, to_u64, to_i64, to_bool and take_string conversions
 * refuse with Type for the wrong kind of value and Range for an integer outside the target type,
 * each with a full message.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <string>

namespace keldra::json {
namespace {

TEST(ValueTest, KeepsEveryMemberAndSortsByName) {
  // Five members, two of them named "a"; parsing keeps both rather than letting one replace the
  // other.
  auto v = parse(R"({"b":1,"a":2,"\u00e9":3,"B":4,"a":5})");
  ASSERT_TRUE(v);
  Object* o = v->if_object();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->size(), 5u);
  EXPECT_EQ(o->find("a")->to_u32(), 2u);
  EXPECT_EQ(o->find_last("a")->to_u32(), 5u);
  EXPECT_EQ(o->find("c"), nullptr);
  // duplicate_name gives the repeated name, and nullopt when every name is unique, as checked
  // below.
  EXPECT_EQ(o->duplicate_name(), "a");

  std::string order;
  for (const Member* m : o->sorted()) {
    order += std::string(m->name.view()) + "=" + std::to_string(*m->value.to_u32()) + " ";
  }
  EXPECT_EQ(order, "B=4 a=2 a=5 b=1 \xc3\xa9=3 ");  // bytes, unsigned; equal names in text order

  auto unique = parse(R"({"x":{},"y":[]})");
  EXPECT_EQ(unique->if_object()->duplicate_name(), std::nullopt);
}

TEST(ValueTest, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Value::Kind kind;
    std::string found;
  };
  const Case cases[] = {
      {"0", Value::Kind::Integer, "integer `0`"},
      {"-0", Value::Kind::Integer, "integer `0`"},
      {"-9223372036854775808", Value::Kind::Integer, "integer `-9223372036854775808`"},
      {"18446744073709551615", Value::Kind::Integer, "integer `18446744073709551615`"},
      {"18446744073709551616", Value::Kind::Float, "floating point `18446744073709551616.0`"},
      {"-9223372036854775809", Value::Kind::Float, "floating point `-9223372036854775808.0`"},
      {"6.0", Value::Kind::Float, "floating point `6.0`"},
      {"2.5e-1", Value::Kind::Float, "floating point `0.25`"},
      {"1e400", Value::Kind::Float, "floating point `inf`"},
      {"-1e-400", Value::Kind::Float, "floating point `-0.0`"},
  };
  // One past either end of the integer range becomes Float and may round: -9223372036854775809
  // prints as -9223372036854775808.0. Overflow gives inf, underflow -0.0, and "-0" stays an
  // integer described as 0.
  for (const auto& c : cases) {
    const auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(describe(v->found()), c.found) << c.text;
  }
}

TEST(ValueTest, ConversionsRefuseOtherTypesAndRanges) {
  // Parses the text, applies one conversion, and expects it to fail with the given kind and full
  // message.
  auto check = [](std::string_view text, auto convert, ErrorKind kind, std::string_view message) {
    const auto v = parse(text);
    ASSERT_TRUE(v);
    const auto r = convert(*v);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, kind) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  };
  auto u32 = [](const Value& v) { return v.to_u32(); };
  auto u64 = [](const Value& v) { return v.to_u64(); };
  auto i64 = [](const Value& v) { return v.to_i64(); };
  auto flag = [](const Value& v) { return v.to_bool(); };
  // Integers out of range give Range ("invalid value"); floating values give Type ("invalid
  // type"), even an integral 12.0.
  check("-1", u32, ErrorKind::Range, "invalid value: integer `-1`, expected u32 at byte 0");
  check("4294967296", u32, ErrorKind::Range, "invalid value: integer `4294967296`, expected u32 at byte 0");
  check("6.5", u32, ErrorKind::Type, "invalid type: floating point `6.5`, expected u32 at byte 0");
  check("-5", u64, ErrorKind::Range, "invalid value: integer `-5`, expected u64 at byte 0");
  check("12.0", u64, ErrorKind::Type, "invalid type: floating point `12.0`, expected u64 at byte 0");
  check("9223372036854775808", i64, ErrorKind::Range,
        "invalid value: integer `9223372036854775808`, expected i64 at byte 0");
  // A string is described here as "a string", without its content.
  check("\"true\"", flag, ErrorKind::Type, "invalid type: a string, expected a boolean at byte 0");
  check("null", flag, ErrorKind::Type, "invalid type: null, expected a boolean at byte 0");

  auto ok = parse("[4294967295, -9223372036854775808, false, \"s\"]");
  ASSERT_TRUE(ok);
  Array& a = *ok->if_array();
  EXPECT_EQ(*a[0].to_u32(), 4294967295u);
  EXPECT_EQ(*a[1].to_i64(), INT64_MIN);
  EXPECT_EQ(*a[2].to_bool(), false);
  auto s = a[3].take_string();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->view(), "s");
  // take_string on an integer fails with Type, and found still describes the integer.
  EXPECT_EQ(describe(a[0].take_string().error().found), "integer `4294967295`");
}

TEST(ValueTest, ParseRefusesTrailingContent) {
  const auto v = parse("{\"a\":1} x");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind, ErrorKind::Trailing);
  // Offset 8 is the byte of x: "{\"a\":1} " is eight bytes long.
  EXPECT_EQ(v.error().offset, 8u);
}

}  // namespace
}  // namespace keldra::json
