// The authenticator's commands against the real store in a temp folder.
#include <gtest/gtest.h>

#include "base/env.h"
#include "command_harness.h"
#include "totp/file.h"
#include "unit/totp/totp_fixture.h"

namespace keldra {
namespace {

using test::Step;

// A recovery key: eight groups of four base32 characters joined by dashes.
const std::string kKeyPattern = R"(~"[A-Z2-7]{4}(-[A-Z2-7]{4}){7}")";

// Each test gets a fresh harness and fake clock. seed() writes a store file straight to disk,
// without going through any command.
class TotpCommands : public ::testing::Test {
 protected:
  // A store of one RFC 6238 entry (8 digits), at a cheap cost, password "pw".
  void seed() {
    std::vector<TotpEntry> entries;
    // One entry with a fixed 16-character id and the RFC test key, asking for 8 digits.
    entries.push_back(test::make_entry("AAAAAAAAAAAAAAAA", test::kRfcKey, 8));
    // ASSERT in a void helper only returns from seed(); the calling test goes on unless it checks
    // for a fatal failure.
    ASSERT_TRUE(save_totp_file(h.data / "totp.keldra", test::make_store("pw", std::move(entries))));
  }

  test::CommandHarness h;
  test::FakeClock clock;
};

TEST_F(TotpCommands, OpenStoreFlow) {
  // seed() writes into h.data but does not create it.
  std::filesystem::create_directories(h.data);
  seed();
  // At 59 with a 30-second period, remaining is 30 - 59 % 30 = 1, as the totp_codes step expects.
  // 94287082 is the RFC's 8-digit code for that instant.
  clock.now = 59;  // the RFC's first instant
  // Installed after now is set, for the steps below.
  ScopedClock scoped(clock);
  const std::string args_error = "invalid args `";
  // While the store is locked, reads answer e.totpLocked, and a lock that finds it locked still
  // succeeds. Unknown keys are ignored, but a bare array for unlock lacks the named key. Secrets
  // are accepted with spaces, dashes or lower case, "!!" is refused, and the array form accepts a
  // period of 0. After the change to pw2, pw no longer opens the store.
  const Step steps[] = {
      {"totp_exists", "{}", true, "true"},
      {"totp_is_unlocked", "{}", true, "false"},
      {"has_totp_recovery", "{}", true, "false"},
      {"totp_has_recovery", "{}", true, "false"},
      {"list_totp", "{}", false, "e.totpLocked"},
      {"totp_codes", "{}", false, "e.totpLocked"},
      {"lock_totp", "{}", true, "null"},
      {"unlock_totp", R"({"masterPassword":"nope"})", false, "e.wrongPassword"},
      {"unlock_totp", R"(["pw"])", false,
       "invalid args `masterPassword` for command `unlock_totp`: command unlock_totp missing required key "
       "masterPassword"},
      {"unlock_totp", R"({"masterPassword":"pw","extra":true})", true, "null"},
      {"totp_is_unlocked", R"({"ignored":1})", true, "true"},
      {"list_totp", "[]", true,
       R"([{"id":"AAAAAAAAAAAAAAAA","label":"label AAAAAAAAAAAAAAAA","issuer":"issuer AAAAAAAAAAAAAAAA"}])"},
      {"totp_codes", "{}", true, R"([{"id":"AAAAAAAAAAAAAAAA","code":"94287082","remaining":1,"period":30}])"},
      {"add_totp", R"({"input":{"label":"L","issuer":"I","secret":"JBSW Y3DP","digits":6}})", false,
       "invalid args `input` for command `add_totp`: missing field `period`"},
      {"add_totp", R"({"input":"otpauth://totp/x"})", false,
       "invalid args `input` for command `add_totp`: invalid type: string \"otpauth://totp/x\", expected struct "
       "TotpInput"},
      {"add_totp", R"({"input":{"label":"L","issuer":"I","secret":"!!","digits":6,"period":30}})", false,
       "e.invalidSecret"},
      {"add_totp", R"({"input":["L","I","jbsw-y3dp",6,0]})", true, R"(~"[A-Za-z0-9_-]{16}")"},
      {"delete_totp", R"({"id":5})", false,
       "invalid args `id` for command `delete_totp`: invalid type: integer `5`, expected a string"},
      {"delete_totp", R"({"id":"nope"})", false, "e.entryNotFound"},
      {"delete_totp", R"({"id":"AAAAAAAAAAAAAAAA"})", true, "null"},
      {"list_totp", "{}", true, R"(~\[\{"id":"[A-Za-z0-9_-]{16}","label":"L","issuer":"I"\}\])"},
      {"change_totp_master_password", R"({"current":"pw"})", false,
       "invalid args `new` for command `change_totp_master_password`: command change_totp_master_password missing "
       "required key new"},
      {"change_totp_master_password", R"({"current":"bad","new":"pw2"})", false, "e.wrongPassword"},
      {"change_totp_master_password", R"({"current":"pw","new":"pw2"})", true, "null"},
      {"lock_totp", "{}", true, "null"},
      {"lock_totp", "{}", true, "null"},
      {"unlock_totp", R"({"masterPassword":"pw"})", false, "e.wrongPassword"},
      {"unlock_totp", R"({"masterPassword":"pw2"})", true, "null"},
      {"unlock_totp_recovery", R"({"recovery":"AAAA-BBBB"})", false, "e.noRecovery"},
  };
  test::run_steps(h, steps);
}

TEST_F(TotpCommands, CreateAndRecover) {
  // withRecovery must be present and a JSON boolean. With true, create answers a recovery key; a
  // second create is refused. Both spellings of the recovery query answer alike. Recovery setup
  // and password reset both need an open store.
  const Step before[] = {
      {"create_totp", R"({"masterPassword":"pw"})", false,
       "invalid args `withRecovery` for command `create_totp`: command create_totp missing required key "
       "withRecovery"},
      {"create_totp", R"({"masterPassword":"pw","withRecovery":"true"})", false,
       "invalid args `withRecovery` for command `create_totp`: invalid type: string \"true\", expected a boolean"},
      {"totp_exists", "{}", true, "false"},
      {"totp_has_recovery", "{}", true, "false"},
      {"setup_totp_recovery", "{}", false, "e.totpLocked"},
      {"reset_totp_master_password", R"({"new":"x"})", false, "e.totpLocked"},
      {"create_totp", R"({"masterPassword":"pw","withRecovery":true})", true, kKeyPattern},
      {"create_totp", R"({"masterPassword":"pw","withRecovery":false})", false, "e.totpExists"},
      {"has_totp_recovery", "{}", true, "true"},
      {"totp_has_recovery", "{}", true, "true"},
  };
  test::run_steps(h, before);

  // A new key replaces the first one; the store opens with it, typed loosely.
  const test::Answer key = h.call("setup_totp_recovery");
  ASSERT_TRUE(key.ok) << key;
  // Drops the JSON quotes around the key: "ABCD-…" becomes ABCD-….
  std::string typed = key.payload.substr(1, key.payload.size() - 2);
  // Lower-cases every letter; digits and dashes stay. The unsigned char cast keeps tolower defined
  // for bytes above 127.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lower-cased key opens the store. The reset then sets pw3 without asking for the current
  // password, and pw3 opens the store after recovery is removed.
  const Step after[] = {
      {"lock_totp", "{}", true, "null"},
      {"unlock_totp_recovery", R"({"recovery":")" + typed + R"("})", true, "null"},
      {"reset_totp_master_password", R"({"new":"pw3"})", true, "null"},
      {"remove_totp_recovery", "{}", true, "null"},
      {"has_totp_recovery", "{}", true, "false"},
      {"lock_totp", "{}", true, "null"},
      {"unlock_totp", R"({"masterPassword":"pw3"})", true, "null"},
  };
  test::run_steps(h, after);
}

TEST_F(TotpCommands, NoDataFolderIsInternal) {
  // Without data folders, even the existence check fails with e.internal instead of answering
  // false.
  h.app.dirs = nullptr;
  const Step steps[] = {
      {"totp_exists", "{}", false, "e.internal"},
      {"totp_has_recovery", "{}", false, "e.internal"},
      {"unlock_totp", R"({"masterPassword":"pw"})", false, "e.internal"},
  };
  test::run_steps(h, steps);
}

}  // namespace
}  // namespace keldra
