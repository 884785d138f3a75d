/*
 * Checks parse_rfc3339 in both directions: a table of accepted date-times with the Unix second
 * each must give, and a list of malformed strings that must all yield no value. The expected
 * seconds show that the offset is subtracted to reach UTC and any fraction of a second is dropped.
 */
#include "update/rfc3339.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

// Three of the middle rows give the same instant, 1714566600. For example, 14:30:00.25+02:00 minus
// two hours is 12:30:00Z. Likewise, 07:00:00-05:30 plus five and a half hours is also 12:30:00Z.
TEST(Rfc3339, ParsesValidDateTimes) {
  const struct {
    const char* text;
    // Signed because instants before 1970 are negative: 1900-01-01 must give -2208988800.
    std::int64_t unix;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:00:00Z", 1709208000},
      {"2024-05-01T12:30:00z", 1714566600},
      {"2024-05-01t14:30:00.25+02:00", 1714566600},
      {"2024-05-01T07:00:00.123456789-05:30", 1714566600},
      {"2000-02-29T23:59:59Z", 951868799},
      {"1900-01-01T00:00:00Z", -2208988800},
      {"2016-12-31T23:59:60Z", 1483228800},  // leap second
  };
  // ASSERT stops this test at the first unparsed row, so the dereference on the next line never
  // reads an empty optional.
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(*t, c.unix) << c.text;
  }
}

// The rejects pin the leap-year rule from both sides: 2000-02-29 parses above, while 1900-02-29
// and 2023-02-29 do not. They also require a two-digit offset with a colon, and nothing after the
// Z.
TEST(Rfc3339, RejectsMalformedDateTimes) {
  for (const char* text : {
           "",
           "2024-05-01",
           "2024-05-01T12:30:00",         // no offset
           "2024-05-01 12:30:00Z",        // space for T
           "2024-5-01T12:30:00Z",
           "2024-05-01T12:30Z",
           "2023-02-29T00:00:00Z",        // not a leap year
           "1900-02-29T00:00:00Z",
           "2024-04-31T00:00:00Z",
           "2024-13-01T00:00:00Z",
           "2024-00-10T00:00:00Z",
           "2024-05-00T00:00:00Z",
           "2024-05-01T24:00:00Z",
           "2024-05-01T12:60:00Z",
           "2024-05-01T12:30:60Z",        // leap second not at the end of a minute
           "2024-05-01T12:30:61Z",
           "2024-05-01T12:30:00.Z",       // empty fraction
           "2024-05-01T12:30:00+0200",
           "2024-05-01T12:30:00+02",
           "2024-05-01T12:30:00+24:00",
           "2024-05-01T12:30:00+02:60",
           "2024-05-01T12:30:00Z ",
           "2024-05-01T12:30:00ZZ",
           "+024-05-01T12:30:00Z",
           "2024-05-01T12:30:00UTC",
       }) {
    EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace keldra
