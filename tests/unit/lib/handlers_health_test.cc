// Health checks, backup, restore and CSV import commands, against the real
// vault state in a temp folder.
#include <gtest/gtest.h>

#include "base/env.h"
#include "command_harness.h"

namespace keldra {
namespace {

using test::Answer;
using test::rejected;
using test::resolved;
using test::Step;
using test::unquoted;

// All four rows hold the same triple; the fixture installs the table for its lifetime.
constexpr KdfCostTable kCheap{{8, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}};

class HealthCommands : public ::testing::Test {
 protected:
  HealthCommands() {
    // A fixed starting time, so the entries' ages depend only on the later clock steps.
    clock.now = 1'700'000'000;
    // Nothing listens there: every lookup fails fast.
    h.app.range_api.base_url = "https://127.0.0.1:1";
  }
  void open_vault() {
    ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
              resolved("null"));
  }
  // The input is a JSON array of five strings; the id comes back with its JSON quotes removed.
  std::string add(const std::string& input) {
    const Answer a = h.call("add_entry", R"({"input":)" + input + "}");
    EXPECT_TRUE(a.ok) << a;
    return unquoted(a);
  }

  // Declaration order installs the cost table and the clock before the harness exists and removes
  // them only after it is destroyed.
  ScopedKdfCosts costs{kCheap};
  test::FakeClock clock;
  ScopedClock scoped_clock{clock};
  test::CommandHarness h;
};

TEST_F(HealthCommands, Checks) {
  // With no vault open, every check is refused; the fractional `months` is rejected as bad
  // arguments even here, so argument parsing happens before the lock check.
  const Step locked[] = {
      {"find_old", R"({"months":0})", false, "e.locked"},
      {"find_weak", "{}", false, "e.locked"},
      {"find_duplicates", "{}", false, "e.locked"},
      {"check_all_pwned", "{}", false, "e.locked"},
      {"check_pwned", R"({"id":"x"})", false, "e.locked"},
      {"find_old", R"({"months":1.5})", false,
       "invalid args `months` for command `find_old`: invalid type: floating point `1.5`, expected i64"},
  };
  test::run_steps(h, locked);
  open_vault();
  EXPECT_EQ(h.call("check_all_pwned"), resolved("[]"));  // no password: no lookup
  // The quote, backslash and newline in the name show how names are escaped in the JSON answers
  // (see weak_ref).
  const std::string weak = add(R"(["Weak \"one\"\\\n","me","abc","",""])");
  // A and B share a password, which makes them the one duplicate group.
  const std::string a = add(R"(["A","me","Correct-Horse-Battery-9","",""])");
  const std::string b = add(R"(["B","me","Correct-Horse-Battery-9","",""])");
  // An entry with an empty password shows up in neither the weak nor the duplicate results.
  add(R"(["Note","","","","text"])");
  const std::string weak_ref = R"({"id":")" + weak + R"(","name":"Weak \"one\"\\\n"})";
  // Three times 2,592,000 seconds plus one, so with `months` 3 every entry is just old enough to
  // be listed.
  clock.now += 3LL * 2'592'000 + 1;
  // Months of 0, negative or the i64 maximum list nothing, while 2^63 and a string fail to parse.
  // Lookups fail with e.hibpFailed because the fixture's range API address refuses connections.
  const Step steps[] = {
      {"find_weak", "{}", true, "[" + weak_ref + "]"},
      {"find_duplicates", "{}", true,
       R"([[{"id":")" + a + R"(","name":"A"},{"id":")" + b + R"(","name":"B"}]])"},
      {"find_old", R"({"months":0})", true, "[]"},
      {"find_old", R"({"months":-4})", true, "[]"},
      {"find_old", R"({"months":9223372036854775807})", true, "[]"},
      {"find_old", R"({"months":"3"})", false,
       "invalid args `months` for command `find_old`: invalid type: string \"3\", expected i64"},
      {"find_old", R"({"months":9223372036854775808})", false,
       "invalid args `months` for command `find_old`: invalid value: integer `9223372036854775808`, expected i64"},
      {"find_old", R"({"months":3})", true,
       "[" + weak_ref + R"(,{"id":")" + a + R"(","name":"A"},{"id":")" + b + R"(","name":"B"}])"},
      {"check_pwned", R"({"id":"nope"})", false, "e.entryNotFound"},
      {"check_pwned", R"({"id":")" + a + R"("})", false, "e.hibpFailed"},
      {"check_all_pwned", "{}", false, "e.hibpFailed"},
      {"delete_entry", R"({"id":")" + a + R"("})", true, "null"},
      {"check_pwned", R"({"id":")" + a + R"("})", false, "e.entryNotFound"},
  };
  test::run_steps(h, steps);
}

TEST_F(HealthCommands, ExportRestoreImport) {
  const std::filesystem::path backup = h.dir / "backup.keldra";
  const Step none[] = {
      {"export_vault", "{}", false, "e.notFound"},
      {"import_csv", "{}", false, "e.locked"},
  };
  test::run_steps(h, none);
  // Both commands fail on their preconditions, so no dialog is shown.
  EXPECT_TRUE(h.dialogs.shown().empty());  // both refused before any dialog

  open_vault();
  const std::string id = add(R"(["Kept","me","pw","",""])");
  // Answers are used in order: the first export is cancelled and answers false; the second writes
  // `backup` and answers true.
  h.dialogs.queue(std::nullopt);
  h.dialogs.queue(backup);
  EXPECT_EQ(h.call("export_vault"), resolved("false"));
  EXPECT_EQ(h.call("export_vault"), resolved("true"));
  ASSERT_TRUE(std::filesystem::exists(backup));

  const std::filesystem::path csv = h.dir / "export.csv";
  test::write_file(csv, "name,url,username,password,note\nForum,https://forum.example,me,s3cret,\nBank,,jdoe,x,\n");
  const std::filesystem::path not_a_vault = h.dir / "not_a_vault.keldra";
  test::write_file(not_a_vault, "{}");
  // Five answers used in order by the steps below: cancel, CSV, cancel, a file that is not a
  // vault, then the backup.
  h.dialogs.queue(std::nullopt);
  h.dialogs.queue(csv);
  h.dialogs.queue(std::nullopt);
  h.dialogs.queue(not_a_vault);
  h.dialogs.queue(backup);
  const Step steps[] = {
      {"import_csv", "{}", true, "0"},
      {"import_csv", "{}", true, "2"},
      {"restore_vault", "{}", true, "false"},
      {"restore_vault", "{}", false, "e.badBackup"},
      {"is_unlocked", "{}", true, "true"},
      {"restore_vault", "{}", true, "true"},
      {"is_unlocked", "{}", true, "false"},
      {"unlock_vault", R"({"masterPassword":"pw"})", true, "null"},
  };
  test::run_steps(h, steps);
  // The backup was taken before the import: one entry.
  const Answer listed = h.call("list_entries");
  ASSERT_TRUE(listed.ok);
  // The restored vault holds the entry saved before the import and none of the imported rows.
  EXPECT_NE(listed.payload.find(id), std::string::npos);
  EXPECT_EQ(listed.payload.find("Forum"), std::string::npos);
  const std::string save = "save Keldra keldra keldra-backup.keldra";
  const std::string open_backup = "open Keldra keldra";
  // Each shown dialog is recorded as its kind followed by filter and suggested-name text; the two
  // cancelled dialogs appear like the others.
  EXPECT_EQ(h.dialogs.shown(), (std::vector<std::string>{save, save, "open CSV csv", "open CSV csv", open_backup,
                                                         open_backup, open_backup}));
}

}  // namespace
}  // namespace keldra
