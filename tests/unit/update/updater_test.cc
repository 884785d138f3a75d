/*
 * Checks three things: how update URLs are built from a template, the compiled-in endpoint and
 * public key, and the JSON shape of an update notice.
 */
#include "update/updater.h"

#include <gtest/gtest.h>

#include "update/minisign.h"

namespace keldra {
namespace {

TEST(Endpoint, FillsPlaceholdersPlainOrPercentEncoded) {
  // For this build the placeholders expand to linux, x86_64 and deb. Only current_version comes
  // from the argument.
  EXPECT_EQ(expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.58.57"),
            "https://h/linux/x86_64/0.58.57?b=deb");
  // Braces percent-encoded as %7B and %7D are treated as placeholders too.
  EXPECT_EQ(expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.2.3"),
            "https://h/linux-x86_64/1.2.3");
  // The compiled-in endpoint contains no placeholder, so expanding it must give it back unchanged.
  EXPECT_EQ(expand_endpoint(kUpdaterEndpoint, "0.58.57"), kUpdaterEndpoint);
}

TEST(UpdaterConfig, CompiledInSettingsHaveTheirShape) {
  EXPECT_EQ(kUpdaterEndpoint.size(), 38u);
  EXPECT_TRUE(kUpdaterEndpoint.starts_with("https://"));
  EXPECT_TRUE(kUpdaterEndpoint.ends_with("/keldra/latest.json"));
  EXPECT_EQ(kUpdaterPubkey.size(), 152u);
  // The key must also decode, not just have the right length.
  EXPECT_TRUE(decode_public_key(kUpdaterPubkey));
}

TEST(UpdateInfo, IsCompactJsonInItsOrder) {
  // Keys stay in the order version, notes, with no spaces. The quote and the line break in the
  // notes are escaped.
  EXPECT_EQ(to_json({"0.59.0", "Line \"one\"\nline two"}), R"({"version":"0.59.0","notes":"Line \"one\"\nline two"})");
  EXPECT_EQ(to_json({"1.0.0", ""}), R"({"version":"1.0.0","notes":""})");
}

}  // namespace
}  // namespace keldra
