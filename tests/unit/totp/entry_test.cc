/*
 * Exercises the builders that turn stored entries into list rows and code rows at a given Unix
 * time, and the JSON writers for those rows. totp_code_rows clamps the digits and period read from
 * the file and, for a secret that does not decode, shows one dash per digit instead of a code.
 * List rows carry id, label and issuer only, in the order of the entries.
 */
#include "totp/entry.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

constexpr std::string_view kRfcKey = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Label and issuer derive from the id, so list rows show which entry they came from.
TotpEntry entry(std::string id, std::string_view secret, std::uint32_t digits, std::uint32_t period) {
  std::string label = "label " + id;
  std::string issuer = "issuer " + id;
  return TotpEntry{std::move(id), std::move(label), std::move(issuer), SecretString(secret), digits, period};
}

TEST(TotpRows, CodesClampWhatCameFromTheFile) {
  std::vector<TotpEntry> entries;
  entries.push_back(entry("a", kRfcKey, 8, 30));
  entries.push_back(entry("b", kRfcKey, 10, 0));  // 8 digits, 30 s
  entries.push_back(entry("c", kRfcKey, 0, 1));   // 6 digits, 5 s
  // Seven digits stay, the period clamps to 300, and the secret does not decode as Base32.
  entries.push_back(entry("d", "not base32!", 7, 4294967295u));
  // Row d: seven dashes for the undecodable secret, and 300 - 59 mod 300 = 241 seconds left.
  const std::vector<TotpCode> want = {
      {"a", "94287082", 1, 30},
      {"b", "94287082", 1, 30},
      {"c", "481090", 1, 5},  // counter 59 / 5 = 11, from Python's hmac
      {"d", "-------", 241, 300},
  };
  auto rows = totp_code_rows(entries, 59);
  EXPECT_EQ(rows, want);
}

TEST(TotpRows, RemainingAtStepEdgesAndEpoch) {
  std::vector<TotpEntry> entries;
  entries.push_back(entry("a", kRfcKey, 8, 30));
  EXPECT_EQ(totp_code_rows(entries, 59)[0].remaining, 1u);
  EXPECT_EQ(totp_code_rows(entries, 60)[0].remaining, 30u);
  // Time 0 is counter 0 with the whole 30 s period left.
  auto at_zero = totp_code_rows(entries, 0)[0];
  EXPECT_EQ(at_zero.remaining, 30u);
  EXPECT_EQ(at_zero.code, "84755224");  // counter 0
}

TEST(TotpRows, ListHasNoSecretAndKeepsOrder) {
  EXPECT_TRUE(totp_list_rows({}).empty());
  EXPECT_TRUE(totp_code_rows({}, 59).empty());
  std::vector<TotpEntry> entries;
  entries.push_back(entry("b", kRfcKey, 6, 30));
  entries.push_back(entry("a", kRfcKey, 6, 30));
  // Rows keep the order of the entries, not the order of their ids.
  const std::vector<TotpListItem> want = {{"b", "label b", "issuer b"}, {"a", "label a", "issuer a"}};
  EXPECT_EQ(totp_list_rows(entries), want);
}

TEST(TotpRows, JsonForms) {
  // Rows are written comma-separated inside the array, the quote in the label escaped, remaining
  // and period as bare numbers.
  SecretString out;
  json::Writer w(out);
  w.begin_array();
  write_totp_list_item(w, {"i", "L\"", ""});
  write_totp_code(w, {"i", "012345", 7, 30});
  w.end_array();
  EXPECT_EQ(out.view(), R"([{"id":"i","label":"L\"","issuer":""},{"id":"i","code":"012345","remaining":7,"period":30}])");
}

}  // namespace
}  // namespace keldra
