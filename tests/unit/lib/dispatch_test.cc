/*
 * Tests name lookup in the command table, dispatch of requests to their handlers, the Responder's
 * answer-once rule, the page host adapter and the worker pool. A name is found only by an exact
 * byte match. dispatch_command refuses an unknown name without answering, while the harness and
 * command_handler answer it with a "Command … not found" rejection. Some commands are answered
 * inline on the calling thread and others wait on the app's pool, which one test shows by holding
 * the pool's only worker.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "command_harness.h"
#include "lib/worker_pool.h"

namespace keldra {
namespace {

using test::Answer;
using test::rejected;
using test::resolved;

// Must list every command once: the first test checks the count and that each name reaches a
// distinct handler. A new command needs its name added here and the count raised.
const std::vector<std::string> kAllCommands = {
    "sync_now", "find_old", "add_totp", "sync_join", "add_entry", "find_weak", "copy_text", "lock_totp", "list_totp",
    "import_csv", "lock_vault", "totp_codes", "sync_status", "sync_enable", "bridge_pair", "bridge_list",
    "vault_level", "app_version", "is_unlocked", "check_pwned", "list_groups", "totp_exists", "create_totp",
    "unlock_totp", "delete_totp", "vault_exists", "sync_disable", "export_vault", "create_vault", "change_level",
    "has_recovery", "check_update", "unlock_vault", "list_entries", "update_entry", "delete_entry", "create_group",
    "rename_group", "delete_group", "bridge_revoke", "restore_vault", "get_autostart", "set_autostart",
    "copy_password", "vault_location", "bridge_install", "bridge_serving", "setup_recovery", "set_level_icon",
    "install_update", "reorder_groups", "remove_recovery", "reveal_password", "toggle_favorite", "check_all_pwned",
    "find_duplicates", "reorder_entries", "clear_clipboard", "bridge_uninstall", "bridge_installed",
    "totp_is_unlocked", "generate_password", "has_totp_recovery", "totp_has_recovery", "vault_has_recovery",
    "update_tray_labels", "regenerate_password", "generate_passphrase", "setup_totp_recovery",
    "list_group_favorites", "unlock_totp_recovery", "remove_totp_recovery", "change_vault_location",
    "unlock_vault_recovery", "reset_master_password", "toggle_group_favorite", "change_master_password",
    "reset_totp_master_password", "change_totp_master_password",
};

TEST(Dispatcher, EveryCommandReachesItsOwnHandler) {
  ASSERT_EQ(kAllCommands.size(), 79u);
  // Handlers are compared as function pointers, so a set smaller than the list means two names
  // share a handler.
  std::set<CommandHandlerFn> handlers;
  for (const std::string& name : kAllCommands) {
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    handlers.insert(entry->handler);
  }
  // Names sharing a prefix or suffix within a length reach different handlers.
  EXPECT_EQ(handlers.size(), kAllCommands.size());
  // These two names have the same length and the same words in a different order, so a lookup
  // keyed on length or on the set of words would confuse them.
  EXPECT_NE(find_command("has_totp_recovery")->handler, find_command("totp_has_recovery")->handler);
}

TEST(Dispatcher, NearMissesMatchNothing) {
  const std::string near_misses[] = {
      "Lock_totp",                   // case
      "LOCK_TOTP",
      "lock_totp ",                  // a trailing blank makes ten bytes
      " lock_totp",
      "lock_tot",                    // eight bytes, a prefix
      "lock-totp",
      "",                            // the empty name
      "unlock",                      // shorter than any name
      "change_totp_master_passwords",  // 28 bytes
      std::string(23, 'a'),          // 23 to 25 bytes hold no name
      "change_master_password_x",    // 24
      "reset_totp_master_passwor",   // 25
      "plugin:window|minimize",
      std::string("lock_totp\0", 10),  // a NUL byte counts
      "lock_totp\xc2\xa0",
  };
  // Streaming the name labels the failing case, including the ones that differ only in invisible
  // bytes.
  for (const std::string& name : near_misses) EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(Dispatcher, UnknownNameReleasesTheRequestUnanswered) {
  test::CommandHarness h;
  int answers = 0;
  // The responder only counts answers. A dropped, unanswered Responder answers e.internal (see
  // AnswersExactlyOnce), so zero answers shows that dispatch released it.
  CommandRequest request{"Lock_totp", CommandArgs::json("{}"), &h.app, nullptr,
                         Responder([&](bool, SecretString) { ++answers; })};
  EXPECT_FALSE(dispatch_command(std::move(request)));
  EXPECT_EQ(answers, 0);
  // The harness keeps the name byte for byte in its rejection, hence the two spaces.
  EXPECT_EQ(h.call("lock_totp "), rejected("Command lock_totp  not found"));
}

TEST(Dispatcher, KnownNameWithMissingArgumentIsStillTaken) {
  test::CommandHarness h;
  // The rejection comes from the handler, and extra arguments do not matter.
  EXPECT_EQ(h.call("unlock_totp", "{}"),
            rejected("invalid args `masterPassword` for command `unlock_totp`: "
                     "command unlock_totp missing required key masterPassword"));
  // Unknown keys are ignored; the handler still answers with its own result.
  EXPECT_EQ(h.call("totp_is_unlocked", R"({"anything": [1, 2]})"), resolved("false"));
}

TEST(Dispatcher, CallsBackToBackAreBothTakenBeforeEitherAnswers) {
  test::CommandHarness h;
  // A pool of one worker; the first job blocks it until `gate` is set, so any queued command
  // cannot run before then.
  WorkerPool one(1);
  h.app.pool = &one;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  one.submit([open] { open.wait(); });  // holds the only worker

  std::promise<Answer> first, second, version, unlocked;
  auto reply_to = [](std::promise<Answer>& p) {
    return Responder([&p](bool ok, SecretString s) { p.set_value({ok, std::string(s.view())}); });
  };
  // Both return true at once: being taken means being queued, not being answered.
  EXPECT_TRUE(dispatch_command({"lock_vault", {}, &h.app, nullptr, reply_to(first)}));
  EXPECT_TRUE(dispatch_command({"lock_totp", {}, &h.app, nullptr, reply_to(second)}));
  // Inline commands do not queue behind the held worker.
  EXPECT_TRUE(dispatch_command({"app_version", {}, &h.app, nullptr, reply_to(version)}));
  EXPECT_TRUE(dispatch_command({"is_unlocked", {}, &h.app, nullptr, reply_to(unlocked)}));
  // A zero wait that is already ready proves these answers were given before dispatch_command
  // returned.
  for (auto [p, want] : {std::pair{&version, resolved("\"0.58.57\"")}, std::pair{&unlocked, resolved("false")}}) {
    auto f = p->get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(f.get(), want);
  }
  auto a = first.get_future();
  auto b = second.get_future();
  // Still pending after 20 ms, because lock_vault sits behind the blocked worker.
  EXPECT_EQ(a.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // Freeing the worker lets both queued commands run and answer.
  gate.set_value();
  EXPECT_EQ(a.get(), resolved("null"));
  EXPECT_EQ(b.get(), resolved("null"));
}

// A clipboard that throws stands for any body that fails unexpectedly.
class ThrowingClipboard : public test::RecordingServices {
 public:
  std::expected<void, ServiceError> write_text(std::string_view, bool) override { throw std::runtime_error("boom"); }
};

TEST(Dispatcher, BodyThatThrowsAnswersInternal) {
  test::CommandHarness h;
  ThrowingClipboard clipboard;
  h.app.services.clipboard = &clipboard;
  // The exception is caught and answered as e.internal rather than escaping the worker.
  EXPECT_EQ(h.call("copy_text", R"({"text":"x"})"), rejected("e.internal"));
  // The worker survived and serves the next call.
  EXPECT_EQ(h.call("app_version"), resolved("\"0.58.57\""));
}

// Traced: r answers "true" and the later reject is ignored; `dropped` answers e.internal on
// destruction; the moved-from Responder answers nothing while `into` answers e.locked once;
// `released` answers nothing. That gives three answers in that order.
TEST(Responder, AnswersExactlyOnce) {
  std::vector<Answer> got;
  auto record = [&](bool ok, SecretString s) { got.push_back({ok, std::string(s.view())}); };
  {
    Responder r(record);
    r.resolve(SecretString(std::string_view("true")));
    r.reject("e.locked");
  }
  {
    Responder dropped(record);  // never answered
  }
  {
    Responder moved(record);
    Responder into = std::move(moved);
    into.reject("e.locked");
  }
  {
    Responder released(record);
    released.release();
  }
  EXPECT_EQ(got, (std::vector<Answer>{resolved("true"), rejected("e.internal"), rejected("e.locked")}));
}

TEST(Dispatcher, PageHostAdapterAnswersUnknownNames) {
  test::CommandHarness h;
  // Unlike dispatch_command, the adapter answers an unknown name itself, so the page always gets a
  // reply.
  CommandHandler handler = command_handler(h.app);
  std::promise<Answer> unknown, known;
  auto into = [](std::promise<Answer>& p) {
    return [&p](bool ok, SecretString s) { p.set_value({ok, std::string(s.view())}); };
  };
  handler("lock_vault2", SecretString(), into(unknown));
  handler("app_version", SecretString(), into(known));
  EXPECT_EQ(unknown.get_future().get(), rejected("Command lock_vault2 not found"));
  EXPECT_EQ(known.get_future().get(), resolved("\"0.58.57\""));
}

TEST(WorkerPoolTest, RunsEveryJobBeforeJoining) {
  std::atomic<int> done{0};
  {
    // Leaving this scope destroys the pool, which runs all 100 jobs before joining, so the count
    // is exact.
    WorkerPool pool(3);
    for (int i = 0; i < 100; ++i) pool.submit([&] { done.fetch_add(1); });
  }
  EXPECT_EQ(done.load(), 100);
}

}  // namespace
}  // namespace keldra
