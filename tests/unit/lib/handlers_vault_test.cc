// The vault's access, entry, group and list commands against the real
// vault state in a temp folder.
#include <gtest/gtest.h>

#include "base/env.h"
#include "command_harness.h"
#include "lib/bridge_pairing.h"
#include "lib/handlers_call.h"

namespace keldra {
namespace {

using test::Answer;
using test::rejected;
using test::resolved;
using test::Step;
using test::unquoted;

// Every row is the same cost triple, so key derivation here costs the same whichever level a step
// names.
constexpr KdfCostTable kCheap{{8, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}};
// A fresh id as answered: a quoted 16-character string of letters, digits, '_' or '-'; ~ marks it
// as a pattern.
const std::string kIdPattern = R"(~"[A-Za-z0-9_-]{16}")";

class VaultCommands : public ::testing::Test {
 protected:
  // A fixed start time makes the modified and created stamps in the expected JSON exact.
  VaultCommands() { clock.now = 1'700'000'000; }

  // create_vault leaves the vault unlocked, as CreateLockUnlock shows, so entries can be added
  // right after. A failing ASSERT here only leaves this helper.
  void open_vault() {
    ASSERT_EQ(h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})"),
              resolved("null"));
  }
  // Returns the new entry's id without its quotes. A failed add is recorded by the EXPECT, and the
  // function still returns.
  std::string add(const std::string& input) {
    const Answer a = h.call("add_entry", R"({"input":)" + input + "}");
    EXPECT_TRUE(a.ok) << a;
    return unquoted(a);
  }

  // Members are built in declaration order: the costs and clock exist before the harness, and
  // scoped_clock needs clock built first. The harness is destroyed before both.
  ScopedKdfCosts costs{kCheap};
  test::FakeClock clock;
  ScopedClock scoped_clock{clock};
  test::CommandHarness h;
};

TEST_F(VaultCommands, CreateLockUnlock) {
  // A failed create leaves no vault. Unlocking before any vault exists answers e.notFound. The
  // second create is refused even with another level. Locking twice is fine. Unknown keys are
  // ignored. Recovery unlock on a vault made without recovery answers e.noRecovery.
  const Step steps[] = {
      {"vault_exists", "{}", true, "false"},
      {"is_unlocked", "{}", true, "false"},
      {"create_vault", R"({"masterPassword":"pw","level":"normal"})", false,
       "invalid args `withRecovery` for command `create_vault`: command create_vault missing required key "
       "withRecovery"},
      {"vault_exists", "{}", true, "false"},
      {"unlock_vault", R"({"masterPassword":5})", false,
       "invalid args `masterPassword` for command `unlock_vault`: invalid type: integer `5`, expected a string"},
      {"unlock_vault", R"({"masterPassword":"pw"})", false, "e.notFound"},
      {"create_vault", R"({"masterPassword":"pw","level":"fort","withRecovery":false})", true, "null"},
      {"create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":false})", false,
       "e.alreadyExists"},
      {"vault_exists", "{}", true, "true"},
      {"is_unlocked", "{}", true, "true"},
      {"lock_vault", "{}", true, "null"},
      {"lock_vault", "{}", true, "null"},
      {"is_unlocked", "{}", true, "false"},
      {"unlock_vault", R"({"masterPassword":"nope"})", false, "e.wrongPassword"},
      {"is_unlocked", "{}", true, "false"},
      {"unlock_vault", R"({"masterPassword":"pw","other":"x"})", true, "null"},
      {"is_unlocked", "{}", true, "true"},
      {"unlock_vault_recovery", R"({"recovery":"AAAA-BBBB"})", false, "e.noRecovery"},
  };
  test::run_steps(h, steps);
}

TEST_F(VaultCommands, RecoveryKeyOpensTheVault) {
  // With withRecovery true, create answers the recovery key instead of null.
  const Answer key = h.call("create_vault", R"({"masterPassword":"pw","level":"normal","withRecovery":true})");
  ASSERT_TRUE(key.ok) << key;
  EXPECT_TRUE(std::regex_match(key.payload, std::regex(R"("[A-Z2-7]{4}(-[A-Z2-7]{4}){7}")"))) << key;
  // A well-formed but wrong recovery key answers e.wrongPassword, the same as a bad password.
  const Step steps[] = {
      {"lock_vault", "{}", true, "null"},
      {"unlock_vault_recovery", R"({"recovery":"AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH"})", false,
       "e.wrongPassword"},
      {"unlock_vault_recovery", R"({"recovery":")" + unquoted(key) + R"("})", true, "null"},
      {"is_unlocked", "{}", true, "true"},
  };
  test::run_steps(h, steps);
}

TEST_F(VaultCommands, Entries) {
  // Before any vault exists, every access answers e.locked.
  const Step locked[] = {
      {"list_entries", "{}", false, "e.locked"},
      {"reveal_password", R"({"id":"x"})", false, "e.locked"},
      {"add_entry", R"({"input":["n","u","p","w","x"]})", false, "e.locked"},
  };
  test::run_steps(h, locked);
  open_vault();
  EXPECT_EQ(h.call("list_entries"), resolved("[]"));
  // A field may be an object or a [label, value] array; the array form comes out with secret
  // false, as entry_mail shows.
  const std::string mail = add(R"({"name":"Mail","username":"me","password":"pw1","url":"https://mail.example",)"
                               R"("note":"","group":"Work","kind":"login","autofill":true,)"
                               R"("fields":[{"label":"PIN","value":"1234","secret":true},["Q","A"]]})");
  // Ten seconds on, so the note's stamps are 1700000010 and differ from the mail's.
  clock.now += 10;
  // Array form in the order name, username, password, url, note, as entry_note shows: "text" lands
  // in note. kind and group come out empty and autofill false.
  const std::string note = add(R"(["Note \"1\"","","","","text"])");
  // The list carries no password; only reveal_password gives it. Key order matters, since the
  // steps compare bytes.
  const std::string entry_mail =
      R"({"id":")" + mail + R"(","name":"Mail","username":"me","url":"https://mail.example","note":"",)"
      R"("group":"Work","modified":1700000000,"favorite":false,"kind":"login","fields":[{"label":"PIN",)"
      R"("value":"1234","secret":true},{"label":"Q","value":"A","secret":false}],)"
      R"("password_modified":1700000000,"autofill":true})";
  const std::string entry_note = R"({"id":")" + note +
                                 R"(","name":"Note \"1\"","username":"","url":"","note":"text","group":"",)"
                                 R"("modified":1700000010,"favorite":false,"kind":"","fields":[],)"
                                 R"("password_modified":1700000010,"autofill":false})";
  // Entries are listed in the order they were added.
  const std::string both = "[" + entry_mail + "," + entry_note + "]";
  const std::string input_text = R"({"name":"n","username":"u","password":"p","url":"w","note":"x"})";
  // A null group is a type error, not an absent field, and key names are case-sensitive.
  // toggle_favorite answers the new state. Once an entry is deleted, every command on its id
  // answers e.entryNotFound. The update replaces the password, as reveal shows.
  const Step steps[] = {
      {"list_entries", "{}", true, both},
      {"list_entries", "{}", true, both},  // the same bytes on an unchanged vault
      {"add_entry", R"({"input":{"name":"n","username":"u","password":"p","url":"w","note":"x","group":null}})",
       false, "invalid args `input` for command `add_entry`: invalid type: null, expected a string"},
      {"add_entry", R"({"input":{"Name":"n","username":"u","password":"p","url":"w","note":"x"}})", false,
       "invalid args `input` for command `add_entry`: missing field `name`"},
      {"add_entry", R"({"input":{"name":"n","username":"u","password":"p","url":"w","note":"x","fields":{}}})",
       false, "invalid args `input` for command `add_entry`: invalid type: map, expected a sequence"},
      {"add_entry", R"({"input":{"name":"n","username":"u","password":"p","url":"w","note":"x","fields":[5]}})",
       false, "invalid args `input` for command `add_entry`: invalid type: integer `5`, expected struct CustomField"},
      {"reveal_password", R"({"id":")" + mail + R"("})", true, R"("pw1")"},
      {"reveal_password", R"({"id":")" + note + R"("})", true, R"("")"},
      {"reveal_password", R"({"id":"nope"})", false, "e.entryNotFound"},
      {"update_entry", R"({"id":")" + mail + R"("})", false,
       "invalid args `input` for command `update_entry`: command update_entry missing required key input"},
      {"update_entry", R"({"id":7,"input":5})", false,
       "invalid args `id` for command `update_entry`: invalid type: integer `7`, expected a string"},
      {"update_entry", R"({"id":"nope","input":)" + input_text + "}", false, "e.entryNotFound"},
      {"toggle_favorite", R"({"id":")" + mail + R"("})", true, "true"},
      {"toggle_favorite", R"({"id":")" + mail + R"("})", true, "false"},
      {"delete_entry", R"({"id":")" + note + R"("})", true, "null"},
      {"delete_entry", R"({"id":")" + note + R"("})", false, "e.entryNotFound"},
      {"reveal_password", R"({"id":")" + note + R"("})", false, "e.entryNotFound"},
      {"toggle_favorite", R"({"id":")" + note + R"("})", false, "e.entryNotFound"},
      {"update_entry", R"({"id":")" + note + R"(","input":)" + input_text + "}", false, "e.entryNotFound"},
      {"list_entries", "{}", true, "[" + entry_mail + "]"},
      {"update_entry", R"({"id":")" + mail + R"(","input":)" + input_text + "}", true, "null"},
      {"reveal_password", R"({"id":")" + mail + R"("})", true, R"("p")"},
  };
  test::run_steps(h, steps);

  // Regenerating answers the new 20-character password. reveal_password then gives an answer equal
  // to it as a whole.
  const Answer fresh = h.call("regenerate_password", R"({"id":")" + mail + R"("})");
  ASSERT_TRUE(fresh.ok) << fresh;
  EXPECT_EQ(unquoted(fresh).size(), 20u);
  EXPECT_EQ(h.call("reveal_password", R"({"id":")" + mail + R"("})"), fresh);
  EXPECT_EQ(h.call("regenerate_password", R"({"id":")" + note + R"("})"), rejected("e.entryNotFound"));
}

TEST_F(VaultCommands, CopyPassword) {
  // The lock is checked before the id is looked up.
  EXPECT_EQ(h.call("copy_password", R"({"id":"x"})"), rejected("e.locked"));
  open_vault();
  const std::string id = add(R"(["Mail","me","s3cret","",""])");
  const Step steps[] = {
      {"copy_password", R"({"id":"nope"})", false, "e.entryNotFound"},
      {"copy_password", R"({"id":")" + id + R"("})", true, "null"},
  };
  test::run_steps(h, steps);
  h.services.fail = true;
  // The failed copy answers e.copyFailed.
  EXPECT_EQ(h.call("copy_password", R"({"id":")" + id + R"("})"), rejected("e.copyFailed"));
  // Only the copy that reached the clipboard schedules its clearing.
  EXPECT_EQ(h.services.log, (std::vector<std::string>{"copy secret s3cret", "schedule clear", "copy secret s3cret"}));
}

TEST_F(VaultCommands, GroupsAndOrder) {
  // A blank name is refused even while the vault is locked, so the name is checked before the
  // lock; a valid name answers e.locked.
  const Step locked[] = {
      {"list_groups", "{}", false, "e.locked"},
      {"list_group_favorites", "{}", false, "e.locked"},
      {"create_group", R"({"name":"   "})", false, "e.groupNameEmpty"},
      {"create_group", R"({"name":"Work"})", false, "e.locked"},
  };
  test::run_steps(h, locked);
  open_vault();
  const std::string a = add(R"(["a","","","",""])");
  const std::string b = add(R"(["b","","","",""])");
  // Names are trimmed, so "  Work  " becomes Work and a second Work is refused, but case counts,
  // so "work" is new. Renaming a missing group succeeds quietly. Reordering puts the named groups
  // first, skips the unknown X and leaves the others after: ["C","Work","work"]. Toggling an
  // unknown group answers e.groupNameEmpty. Deleting a group drops its favorite too.
  const Step steps[] = {
      {"list_groups", "{}", true, "[]"},
      {"list_group_favorites", "{}", true, "[]"},
      {"create_group", R"({"name":"  Work  "})", true, "null"},
      {"create_group", R"({"name":"Work"})", false, "e.groupExists"},
      {"create_group", R"({"name":"work"})", true, "null"},
      {"create_group", R"({"name":"C"})", true, "null"},
      {"rename_group", R"({"from":"Work","to":" Work "})", true, "null"},
      {"rename_group", R"({"from":"nope","to":"X"})", true, "null"},
      {"rename_group", R"({"from":"work","to":"Work"})", false, "e.groupExists"},
      {"rename_group", R"({"from":5,"to":null})", false,
       "invalid args `from` for command `rename_group`: invalid type: integer `5`, expected a string"},
      {"list_groups", "{}", true, R"(["Work","work","C"])"},
      {"toggle_group_favorite", R"({"name":"work"})", true, "true"},
      {"toggle_group_favorite", R"({"name":"C"})", true, "true"},
      {"toggle_group_favorite", R"({"name":"C"})", true, "false"},
      {"toggle_group_favorite", R"({"name":"nope"})", false, "e.groupNameEmpty"},
      {"list_group_favorites", "{}", true, R"(["work"])"},
      {"reorder_groups", R"({"order":["C","Work","X"]})", true, "null"},
      {"list_groups", "{}", true, R"(["C","Work","work"])"},
      {"reorder_groups", R"({"order":{}})", false,
       "invalid args `order` for command `reorder_groups`: invalid type: map, expected a sequence"},
      {"reorder_groups", R"({"order":["C",1]})", false,
       "invalid args `order` for command `reorder_groups`: invalid type: integer `1`, expected a string"},
      {"reorder_entries", R"({"order":[]})", true, "null"},
      {"reorder_entries", R"({"order":[{"id":")" + b + R"(","group":"work","extra":1},{"id":"nope","group":""},)"
                          R"({"id":")" + b + R"(","group":"C"}]})",
       true, "null"},
      {"reorder_entries", R"({"order":{"id":"x","group":""}})", false,
       "invalid args `order` for command `reorder_entries`: invalid type: map, expected a sequence"},
      {"reorder_entries", R"({"order":[{"id":"x"}]})", false,
       "invalid args `order` for command `reorder_entries`: missing field `group`"},
      {"delete_group", R"({"name":"nope"})", true, "null"},
      {"delete_group", R"({"name":"work"})", true, "null"},
      {"list_groups", "{}", true, R"(["C","Work"])"},
      {"list_group_favorites", "{}", true, "[]"},
  };
  test::run_steps(h, steps);
  // b moved first into "work", which its deletion then emptied.
  const Answer listed = h.call("list_entries");
  ASSERT_TRUE(listed.ok);
  // After the reorder, b is listed before a.
  const std::size_t at_b = listed.payload.find(R"("id":")" + b);
  const std::size_t at_a = listed.payload.find(R"("id":")" + a);
  EXPECT_LT(at_b, at_a) << listed;
  // No entry keeps the deleted group's name.
  EXPECT_EQ(listed.payload.find(R"("group":"work")"), std::string::npos) << listed;
}

// The list is written straight from the entries: its bytes must be those
// of writing their summaries, whatever the entries hold.
TEST_F(VaultCommands, EntryListIsWhatItsSummariesWrite) {
  open_vault();
  // The inputs exercise escaping: quotes, backslash and slash, control characters, DEL, accents, a
  // snowman and a four-byte emoji. One field lacks its secret key, and one entry is all empty
  // strings.
  const std::string inputs[] = {
      R"({"name":"Banque ☃ \"q\" \\ /","username":"é@example.org","password":"p","url":"https://b.example",)"
      R"("note":"ligne 1\nligne 2\u0001\t","group":"Finance","kind":"login","autofill":true,)"
      R"("fields":[{"label":"PIN","value":"1234","secret":true},{"label":"Q ☃","value":"\u007f","secret":false}]})",
      R"({"name":"","username":"","password":"","url":"","note":"","kind":"note"})",
      R"({"name":"gone","username":"u","password":"p","url":"w","note":"x","group":"Perso"})",
      R"({"name":"😀 emoji","username":"u","password":"p","url":"https://x.example/?a=1&b=\"2\"","note":"",)"
      R"("group":"Perso","fields":[{"label":"","value":""}]})",
  };
  std::vector<std::string> ids;
  // ids follow the inputs' order: the emoji entry becomes a favorite and the third entry is
  // deleted, leaving three summaries. The empty group Vide adds no entry to the list.
  for (const std::string& input : inputs) ids.push_back(add(input));
  ASSERT_TRUE(h.call("toggle_favorite", R"({"id":")" + ids[3] + R"("})").ok);
  ASSERT_TRUE(h.call("delete_entry", R"({"id":")" + ids[2] + R"("})").ok);
  ASSERT_TRUE(h.call("create_group", R"({"name":"Vide"})").ok);

  const Answer listed = h.call("list_entries");
  ASSERT_TRUE(listed.ok) << listed;
  // Read straight from the vault, without the command, as the reference.
  const auto summaries = h.vault.list_entries();
  ASSERT_TRUE(summaries.has_value());
  ASSERT_EQ(summaries->size(), 3u);
  SecretString written;
  json::Writer w(written);
  // Written with the same write_result on an independent writer; status() confirms it finished.
  write_result(w, *summaries);
  ASSERT_TRUE(w.status());
  // Byte comparison: the command must answer exactly these bytes.
  EXPECT_EQ(listed.payload, written.view());
}

TEST_F(VaultCommands, PairedBrowsers) {
  // bridge_pair works without the vault, so it answers even while locked. Listing and revoking
  // links need the vault unlocked.
  const Step locked[] = {
      {"bridge_pair", "{}", true, "null"},  // the vault is not consulted
      {"bridge_list", "{}", false, "e.locked"},
      {"bridge_revoke", R"({"id":"x"})", false, "e.locked"},
  };
  test::run_steps(h, locked);
  // true here shows that the earlier bridge_pair opened a pairing window.
  EXPECT_TRUE(take_pairing_window(h.pairing));
  open_vault();
  EXPECT_EQ(h.call("bridge_list"), resolved("[]"));
  // A link added directly to the vault. The quoted label checks escaping in bridge_list, and
  // created is the fixture's fixed time.
  auto link = h.vault.add_browser_link(h.data / "vault.keldra", "Chromium \"work\"");
  ASSERT_TRUE(link);
  const Step steps[] = {
      {"bridge_list", "{}", true, R"([{"id":")" + link->id + R"(","label":"Chromium \"work\"","created":1700000000}])"},
      {"bridge_revoke", R"({"id":"nope"})", true, "null"},
      {"bridge_revoke", R"({"ID":")" + link->id + R"("})", false,
       "invalid args `id` for command `bridge_revoke`: command bridge_revoke missing required key id"},
      {"bridge_revoke", R"({"id":")" + link->id + R"("})", true, "null"},
      {"bridge_list", "{}", true, "[]"},
  };
  test::run_steps(h, steps);
  // With the pairing deadline poisoned, bridge_pair answers e.internal.
  h.pairing.deadline_.poison_for_test();
  EXPECT_EQ(h.call("bridge_pair"), rejected("e.internal"));
}

TEST_F(VaultCommands, PoisonedLock) {
  open_vault();
  // With the vault state poisoned, reads answer e.internal, but is_unlocked answers false and
  // lock_vault still succeeds.
  h.vault.poison_for_test();
  const Step steps[] = {
      {"list_entries", "{}", false, "e.internal"},
      {"bridge_list", "{}", false, "e.internal"},
      {"list_groups", "{}", false, "e.internal"},
      {"is_unlocked", "{}", true, "false"},
      {"lock_vault", "{}", true, "null"},
  };
  test::run_steps(h, steps);
}

}  // namespace
}  // namespace keldra
