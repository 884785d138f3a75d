/*
 * Tests the browser bridge's request handling, where a JSON request text goes through
 * handle_bridge_message with a BridgeContext made of a vault, a Pairing window, a vault-path
 * callback and a clipboard-clear callback, and comes back as a JSON reply compared byte for byte.
 * BridgeMessages drives it over FakeVault, whose lock flag and per-operation forced errors pick
 * each failure. BridgeOnRealVault runs the same protocol through make_bridge_handler over a
 * VaultState in a temp folder. PairingWindow checks the deadline that bridge_pair opens and
 * take_pairing_window consumes; an associate request only succeeds after bridge_pair, and each
 * window admits one taker.
 */
#include "lib/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "json/value.h"
#include "lib/settings.h"
#include "support/test_support.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

// Credentials the fake vault knows from the start, so requests carrying both pass
// verify_browser_link.
constexpr const char* kLinkId = "assocassocassoc1";
constexpr const char* kLinkSecret = "s3cr3t";
// The fixture keys two entries under this exact address; queries for any other address find none.
constexpr const char* kPage = "https://shop.example/cart";

// A vault in memory that answers as the real one does (Locked while
// locked) and fails any operation on request.
class FakeVault : public BridgeVault {
 public:
  // Read by failure(): when false, every operation that is not forced to fail answers
  // VaultError::Locked.
  bool unlocked = true;
  // Pairs of link id and secret; verification needs an exact match on both, and add_browser_link
  // appends here so a new link verifies at once.
  std::vector<std::pair<std::string, std::string>> links{{kLinkId, kLinkSecret}};
  std::map<std::string, std::vector<EntrySummary>> by_address;
  std::map<std::string, std::string> passwords;
  // When set, the matching operation returns that error ahead of the lock check, so a test can
  // force Locked or Internal on an unlocked vault.
  std::optional<VaultError> add_fails, verify_fails, entries_fails, password_fails, revoke_fails;

  // Filled only by calls that succeed, so tests can check what was added, revoked and saved where.
  std::vector<std::string> added_labels;
  std::vector<std::filesystem::path> save_paths;
  std::vector<std::string> revoked;

  bool is_unlocked() override { return unlocked; }

  std::expected<BrowserLink, VaultError> add_browser_link(const std::filesystem::path& path,
                                                          std::string_view label) override {
    if (auto e = failure(add_fails)) return std::unexpected(*e);
    save_paths.push_back(path);
    added_labels.emplace_back(label);
    BrowserLink link;
    // Id and secret count up with the number of links added: the first call gives newlink1 and
    // fresh-secret-1, the second newlink2 and fresh-secret-2.
    link.id = "newlink" + std::to_string(added_labels.size());
    link.secret = SecretString(std::string_view("fresh-secret-" + std::to_string(added_labels.size())));
    link.label = label;
    links.emplace_back(link.id, std::string(link.secret.view()));
    return link;
  }

  std::expected<bool, VaultError> verify_browser_link(std::string_view id, std::string_view secret) override {
    if (auto e = failure(verify_fails)) return std::unexpected(*e);
    for (const auto& [i, s] : links) {
      if (i == id && s == secret) return true;
    }
    return false;
  }

  std::expected<std::vector<EntrySummary>, VaultError> entries_for_origin(std::string_view address) override {
    if (auto e = failure(entries_fails)) return std::unexpected(*e);
    auto it = by_address.find(std::string(address));
    // An unknown address is not an error; it yields an empty list, which the bridge reports as
    // entries [].
    return it == by_address.end() ? std::vector<EntrySummary>{} : it->second;
  }

  std::expected<SecretString, VaultError> password_of(std::string_view id) override {
    if (auto e = failure(password_fails)) return std::unexpected(*e);
    auto it = passwords.find(std::string(id));
    // A missing id gives EntryNotFound, which the bridge answers with e.entryNotFound.
    if (it == passwords.end()) return std::unexpected(VaultError::EntryNotFound);
    return SecretString(std::string_view(it->second));
  }

  std::expected<void, VaultError> revoke_browser_link(const std::filesystem::path& path,
                                                      std::string_view id) override {
    if (auto e = failure(revoke_fails)) return std::unexpected(*e);
    save_paths.push_back(path);
    revoked.emplace_back(id);
    return {};
  }

 private:
  // A forced error wins over the lock; with neither, the operation goes ahead.
  std::optional<VaultError> failure(const std::optional<VaultError>& forced) const {
    if (forced) return forced;
    if (!unlocked) return VaultError::Locked;
    return std::nullopt;
  }
};

// Also sets a note, group, kind and a custom field, so query tests can see that the reply carries
// only id, name, username, url and autofill.
EntrySummary summary(std::string id, std::string_view name, std::string_view url, bool autofill) {
  EntrySummary s;
  s.id = std::move(id);
  s.name = SecretString(name);
  s.username = SecretString(std::string_view("ann"));
  s.url = SecretString(url);
  s.note = SecretString(std::string_view("note never sent"));
  s.group = SecretString(std::string_view("Shops"));
  s.kind = "login";
  s.fields.push_back({SecretString(std::string_view("pin")), SecretString(std::string_view("1234")), true});
  s.autofill = autofill;
  return s;
}

// Builds request texts by plain concatenation with no escaping, so arguments must not contain
// quotes or backslashes.
std::string query(std::string_view assoc, std::string_view secret, std::string_view url) {
  return R"({"action":"query","assoc":")" + std::string(assoc) + R"(","secret":")" + std::string(secret) +
         R"(","url":")" + std::string(url) + R"("})";
}
std::string secret_request(std::string_view assoc, std::string_view secret, std::string_view id) {
  return R"({"action":"secret","assoc":")" + std::string(assoc) + R"(","secret":")" + std::string(secret) +
         R"(","id":")" + std::string(id) + R"("})";
}

// Expected reply texts; replies are compared as exact strings, so member order and spacing matter.
constexpr const char* kAssociate = R"({"action":"associate","client":"Chromium on desk"})";
constexpr const char* kBadRequest = R"({"ok":false,"error":"e.badRequest"})";
constexpr const char* kLocked = R"({"ok":false,"error":"e.locked"})";
constexpr const char* kDenied = R"({"ok":false,"error":"e.denied"})";
constexpr const char* kInternal = R"({"ok":false,"error":"e.internal"})";
constexpr const char* kUnauthorized = R"({"ok":false,"error":"e.unauthorized"})";
constexpr const char* kEntryNotFound = R"({"ok":false,"error":"e.entryNotFound"})";
constexpr const char* kPingUnlocked = R"({"ok":true,"unlocked":true})";

class BridgeMessages : public ::testing::Test {
 protected:
  // e1's name holds quotes to test escaping in replies, and e2 is not autofill; only e1 has a
  // password, so a secret request for any other id gives e.entryNotFound.
  BridgeMessages() {
    vault_.by_address[kPage] = {summary("e1", R"(Shop "main")", "https://shop.example", true),
                                summary("e2", "Shop alt", "shop.example", false)};
    vault_.passwords["e1"] = "hunter2";
  }

  // Copies the reply out of its SecretString so it can be compared as plain text.
  std::string ask(std::string_view text) { return std::string(handle_bridge_message(context_, text).view()); }

  test::FakeClock clock_;
  // Installs clock_ for the fixture's lifetime, so tests move pairing deadlines by adding to
  // clock_.mono_ms.
  ScopedClock scoped_clock_{clock_};
  FakeVault vault_;
  Pairing pairing_;
  bool path_fails_ = false;
  int clears_ = 0;
  const std::filesystem::path path_ = "/vaults/vault.keldra";
  // Declared last so vault_, pairing_, path_fails_ and clears_ already exist when it is built; the
  // path callback fails while path_fails_ is set, and the clear callback counts calls.
  BridgeContext context_{vault_, pairing_,
                         [this]() -> std::expected<std::filesystem::path, std::string> {
                           if (path_fails_) return std::unexpected(std::string("e.internal"));
                           return path_;
                         },
                         [this] { ++clears_; }};
};

TEST_F(BridgeMessages, RequestTextsAreReadStrictly) {
  // 127 levels of nesting are accepted and 128 are not; the 200000-bracket text never closes and
  // must still come back as a bad request.
  const std::string nested_ok = R"({"action":"ping","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string nested_deep = R"({"action":"ping","x":)" + std::string(128, '[') + std::string(128, ']') + "}";
  const std::string nested_huge = R"({"action":"ping","x":)" + std::string(200'000, '[') + "}";
  // Leading and trailing whitespace, unknown members of any type and any member order are
  // accepted; wrong case, trailing text, a byte order mark, duplicate keys, wrong types and
  // missing fields all give e.badRequest.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"action":"ping"})", kPingUnlocked},
      {" \t\r\n{\"action\":\"ping\",\"x\":[1,{\"y\":null}],\"secret\":5} \n", kPingUnlocked},
      {nested_ok, kPingUnlocked},
      {R"({"url":"https://shop.example/cart","x":null,"secret":"s3cr3t","action":"query","assoc":"nope"})",
       kUnauthorized},
      {query("", "", ""), kUnauthorized},  // empty strings are strings
      {R"({"action":"Ping"})", kBadRequest},
      {R"({"action":"ping"} x)", kBadRequest},
      {R"({"action":"ping"}{})", kBadRequest},
      {"\xEF\xBB\xBF{\"action\":\"ping\"}", kBadRequest},
      {R"({"action":"ping","action":"ping"})", kBadRequest},
      {R"({"action":null})", kBadRequest},
      {R"({"Action":"ping"})", kBadRequest},
      {R"({"action":"pong"})", kBadRequest},
      {R"({})", kBadRequest},
      {R"(["ping"])", kBadRequest},
      {R"("ping")", kBadRequest},
      {"", kBadRequest},
      {"{\"action\":\"ping\"", kBadRequest},
      {nested_deep, kBadRequest},
      {nested_huge, kBadRequest},
      {R"({"action":"associate"})", kBadRequest},
      {R"({"action":"associate","client":null})", kBadRequest},
      {R"({"action":"query","assoc":"a","secret":"s","url":5})", kBadRequest},
      {R"({"action":"query","assoc":"a","url":"u"})", kBadRequest},
      {R"({"action":"query","assoc":"a","secret":"s","url":"u","secret":"s"})", kBadRequest},
      {R"({"action":"secret","assoc":"a","secret":"s","id":["e1"]})", kBadRequest},
      {R"({"action":"secret","assoc":"a","secret":"s"})", kBadRequest},
  };
  // Only the first 80 characters are printed, since the deep cases are very long.
  for (const auto& [text, want] : cases) EXPECT_EQ(ask(text), want) << text.substr(0, 80);
  // No request here is clipclear, so the clear callback must not have fired.
  EXPECT_EQ(clears_, 0);
}

TEST_F(BridgeMessages, ClipclearIsAnsweredBeforeAnythingElse) {
  // With the path failing and the vault locked, clipclear still succeeds, showing it needs
  // neither.
  path_fails_ = true;
  vault_.unlocked = false;
  // Other members of any type do not matter, and with a duplicate action key only the last value
  // is read; trailing text, wrong case and non-object texts are bad requests and do not clear.
  const std::pair<std::string, bool> cases[] = {
      {R"({"action":"clipclear"})", true},
      {R"({"assoc":7,"action":"clipclear","x":[{}]})", true},
      {R"({"action":"ping","action":"clipclear"})", true},  // the last one counts
      {R"({"action":"clipclear","action":"ping"})", false},
      {R"({"action":"clipclear"} x)", false},
      {R"({"action":"Clipclear"})", false},
      {R"(["clipclear"])", false},
  };
  for (const auto& [text, is_clear] : cases) {
    const int before = clears_;
    EXPECT_EQ(ask(text), is_clear ? R"({"ok":true})" : kBadRequest) << text;
    EXPECT_EQ(clears_ - before, is_clear ? 1 : 0) << text;
  }
}

TEST_F(BridgeMessages, UnresolvableVaultPathFailsEveryRequestButBadOnes) {
  // A path failure turns each well-formed request into e.internal, while malformed text still gets
  // e.badRequest; associate fails before touching the pairing window.
  path_fails_ = true;
  EXPECT_EQ(ask(R"({"action":"ping"})"), kInternal);
  EXPECT_EQ(ask(query(kLinkId, kLinkSecret, kPage)), kInternal);
  EXPECT_EQ(ask(R"({"action":"ping")"), kBadRequest);
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  EXPECT_EQ(ask(kAssociate), kInternal);
  EXPECT_TRUE(take_pairing_window(pairing_));  // the window was never looked at
}

TEST_F(BridgeMessages, PingReportsTheLock) {
  vault_.unlocked = false;
  EXPECT_EQ(ask(R"({"action":"ping"})"), R"({"ok":true,"unlocked":false})");
}

TEST_F(BridgeMessages, AssociateTakesOneWindowPerBrowser) {
  EXPECT_EQ(ask(kAssociate), kDenied);  // never opened

  // With the window open, a locked vault answers e.locked and leaves the window open for a later
  // try.
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  vault_.unlocked = false;
  EXPECT_EQ(ask(kAssociate), kLocked);  // the window stays open
  vault_.unlocked = true;
  // 59000 ms stays inside the 60000 ms window that the PairingWindow tests pin down.
  clock_.mono_ms += 59'000;
  EXPECT_EQ(ask(kAssociate), R"({"ok":true,"assoc":"newlink1","secret":"fresh-secret-1"})");
  // The successful associate consumed the window, so a second one is denied.
  EXPECT_EQ(ask(kAssociate), kDenied);
  // Exactly one link was added, under the client's label, and saved to the resolved path.
  EXPECT_EQ(vault_.added_labels, std::vector<std::string>{"Chromium on desk"});
  EXPECT_EQ(vault_.save_paths, std::vector<std::filesystem::path>{path_});

  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  EXPECT_EQ(ask(kAssociate), R"({"ok":true,"assoc":"newlink2","secret":"fresh-secret-2"})");
  // The new credentials work at once.
  EXPECT_EQ(ask(secret_request("newlink2", "fresh-secret-2", "e1")), R"({"ok":true,"password":"hunter2"})");
}

TEST_F(BridgeMessages, FailedLinkStillConsumesTheWindow) {
  // Each add failure still uses up the window: the next associate, with the fault cleared, is
  // denied. Corrupt is answered like Internal.
  const std::pair<VaultError, const char*> cases[] = {
      {VaultError::Internal, kInternal},
      {VaultError::Corrupt, kInternal},
      {VaultError::Locked, kLocked},  // locked between the check and the save
  };
  for (const auto& [error, reply] : cases) {
    vault_.add_fails = error;
    ASSERT_TRUE(bridge_pair(pairing_).has_value());
    EXPECT_EQ(ask(kAssociate), reply);
    vault_.add_fails.reset();
    EXPECT_EQ(ask(kAssociate), kDenied);
  }
}

TEST_F(BridgeMessages, QueryListsMatchesWithoutSecrets) {
  // Names are JSON-escaped, entries keep the vault's order, and note, group, kind and custom
  // fields are left out.
  EXPECT_EQ(ask(query(kLinkId, kLinkSecret, kPage)),
            R"({"ok":true,"entries":[)"
            R"({"id":"e1","name":"Shop \"main\"","username":"ann","url":"https://shop.example","autofill":true},)"
            R"({"id":"e2","name":"Shop alt","username":"ann","url":"shop.example","autofill":false}]})");
  EXPECT_EQ(ask(query(kLinkId, kLinkSecret, "https://elsewhere.example/")), R"({"ok":true,"entries":[]})");
}

TEST_F(BridgeMessages, SecretReturnsOnePassword) {
  EXPECT_EQ(ask(secret_request(kLinkId, kLinkSecret, "e1")), R"({"ok":true,"password":"hunter2"})");
  EXPECT_EQ(ask(secret_request(kLinkId, kLinkSecret, "gone")), kEntryNotFound);
}

TEST_F(BridgeMessages, CredentialsAndVaultFailures) {
  const std::string good_query = query(kLinkId, kLinkSecret, kPage);
  const std::string good_secret = secret_request(kLinkId, kLinkSecret, "e1");
  // A wrong secret, an unknown id, a secret with one extra character and an empty id all get
  // e.unauthorized, for both actions.
  for (const std::string& text : {query(kLinkId, "wrong", kPage), query("unknown", kLinkSecret, kPage),
                                  query(kLinkId, std::string(kLinkSecret) + "x", kPage),
                                  secret_request(kLinkId, "wrong", "e1"), secret_request("", kLinkSecret, "e1")}) {
    EXPECT_EQ(ask(text), kUnauthorized) << text;
  }

  // fault points at one of FakeVault's forced-error members; a null expected reply skips that
  // action for the case.
  struct Case {
    std::optional<VaultError> FakeVault::*fault;
    VaultError error;
    const char* on_query;
    const char* on_secret;
  };
  const Case cases[] = {
      {&FakeVault::verify_fails, VaultError::Locked, kLocked, kLocked},
      {&FakeVault::verify_fails, VaultError::Internal, kInternal, kInternal},
      {&FakeVault::entries_fails, VaultError::Locked, kLocked, nullptr},
      {&FakeVault::entries_fails, VaultError::Internal, kInternal, nullptr},
      {&FakeVault::password_fails, VaultError::Locked, nullptr, kLocked},
      {&FakeVault::password_fails, VaultError::Internal, nullptr, kEntryNotFound},
  };
  for (const Case& c : cases) {
    // Sets the fault through the member pointer and clears it after the checks, so each case
    // starts with no forced error.
    vault_.*c.fault = c.error;
    if (c.on_query) {
      EXPECT_EQ(ask(good_query), c.on_query) << vault_error_code(c.error);
    }
    if (c.on_secret) {
      EXPECT_EQ(ask(good_secret), c.on_secret) << vault_error_code(c.error);
    }
    vault_.*c.fault = std::nullopt;
  }

  vault_.unlocked = false;  // a locked vault says so before judging credentials
  EXPECT_EQ(ask(query("unknown", "wrong", kPage)), kLocked);
  EXPECT_EQ(ask(secret_request("unknown", "wrong", "e1")), kLocked);
}

TEST_F(BridgeMessages, ReplyThatCannotBeWrittenIsTheFixedText) {
  // A name holding a byte that is not valid UTF-8 cannot be written as JSON, so the whole reply
  // becomes the fixed e.internal text.
  vault_.by_address[kPage].front().name = SecretString(std::string_view("bad \xFF name"));
  EXPECT_EQ(ask(query(kLinkId, kLinkSecret, kPage)), R"({"ok":false,"error":"e.internal"})");
}

TEST_F(BridgeMessages, HandlerServesTheSocketInterface) {
  // Reaches the handler through its BridgeHandler base to check the virtual call answers like
  // handle_bridge_message.
  BridgeMessageHandler handler(context_);
  BridgeHandler& as_server_sees_it = handler;
  EXPECT_EQ(as_server_sees_it.handle_message(R"({"action":"ping"})"), std::string_view(kPingUnlocked));
}

TEST_F(BridgeMessages, RevokeMapsVaultFailures) {
  // bridge_revoke resolves the path through the same callback as the context and saves to that
  // path.
  ASSERT_TRUE(bridge_revoke(context_.vault_path, vault_, "link-a").has_value());
  EXPECT_EQ(vault_.revoked, std::vector<std::string>{"link-a"});
  EXPECT_EQ(vault_.save_paths, std::vector<std::filesystem::path>{path_});

  // Locked keeps its own code; every other vault error here, Crypto included, becomes e.internal.
  const std::pair<VaultError, std::string> cases[] = {
      {VaultError::Locked, "e.locked"},
      {VaultError::Internal, "e.internal"},
      {VaultError::Crypto, "e.internal"},
  };
  for (const auto& [error, code] : cases) {
    vault_.revoke_fails = error;
    EXPECT_EQ(bridge_revoke(context_.vault_path, vault_, "link-a"), std::unexpected(code));
  }
  vault_.revoke_fails.reset();
  // A failing path stops the revoke before the vault is called, so revoked still holds only
  // link-a.
  path_fails_ = true;
  EXPECT_EQ(bridge_revoke(context_.vault_path, vault_, "link-b"), std::unexpected(std::string("e.internal")));
  EXPECT_EQ(vault_.revoked.size(), 1u);
}

// The program's own handler over a real vault in a temp folder.
class BridgeOnRealVault : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault gets master password "master" and one autofill login whose stored url differs from
    // the pages queried later.
    ASSERT_TRUE(state_.create_vault_file(path_, "master", "normal", false).has_value());
    EntryInput in;
    in.name = SecretString(std::string_view("Shop"));
    in.username = SecretString(std::string_view("ann"));
    in.password = SecretString(std::string_view("hunter2"));
    in.url = SecretString(std::string_view("https://shop.example/login"));
    in.kind = "login";
    in.autofill = true;
    auto id = state_.insert_entry(path_, std::move(in));
    ASSERT_TRUE(id.has_value());
    entry_id_ = *id;
  }

  std::string ask(std::string_view text) { return std::string(handler_->handle_message(text).view()); }

  // Every level gets the same small costs; costs_ installs them for the fixture's lifetime.
  static constexpr KdfCostTable kSmall{.normal = {64, 1, 1}, .fort = {64, 1, 1}, .parano = {64, 1, 1},
                                       .recovery = {64, 1, 1}};
  // Declaration order matters: dirs_ needs dir_, path_ needs dirs_, and handler_ is built from
  // state_, pairing_, dirs_ and clears_, which come before it.
  test::TempDir dir_;
  FixedAppDirs dirs_{dir_.path()};
  const std::filesystem::path path_ = *vault_path(dirs_);
  ScopedKdfCosts costs_{kSmall};
  VaultState state_;
  Pairing pairing_;
  int clears_ = 0;
  std::shared_ptr<BridgeHandler> handler_ = make_bridge_handler(state_, pairing_, dirs_, [this] { ++clears_; });
  std::string entry_id_;
};

TEST_F(BridgeOnRealVault, PairQueryFetchRevoke) {
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  // The reply must hold exactly three members, ok, assoc and secret; the real vault makes
  // 16-character ids and 43-character secrets.
  auto reply = json::parse(ask(kAssociate));
  ASSERT_TRUE(reply.has_value());
  const json::Object& members = *reply->if_object();
  ASSERT_EQ(members.size(), 3u);
  const std::string assoc(members.find("assoc")->if_string()->view());
  const std::string secret(members.find("secret")->if_string()->view());
  EXPECT_EQ(assoc.size(), 16u);
  EXPECT_EQ(secret.size(), 43u);

  // The link was saved: it survives locking and unlocking.
  state_.lock_vault();
  // A locked vault answers e.locked; unlocking from the file then shows the link was saved with
  // the vault.
  EXPECT_EQ(ask(query(assoc, secret, "https://login.shop.example/")), kLocked);
  ASSERT_TRUE(state_.unlock_vault_file(path_, "master").has_value());

  // login.shop.example matches the entry stored under shop.example/login, while other.example
  // matches nothing.
  EXPECT_EQ(ask(query(assoc, secret, "https://login.shop.example/")),
            R"({"ok":true,"entries":[{"id":")" + entry_id_ +
                R"(","name":"Shop","username":"ann","url":"https://shop.example/login","autofill":true}]})");
  EXPECT_EQ(ask(query(assoc, secret, "https://other.example/")), R"({"ok":true,"entries":[]})");
  EXPECT_EQ(ask(secret_request(assoc, secret, entry_id_)), R"({"ok":true,"password":"hunter2"})");
  EXPECT_EQ(ask(secret_request(assoc, "wrong", entry_id_)), kUnauthorized);
  EXPECT_EQ(ask(secret_request(assoc, secret, "nope")), kEntryNotFound);
  EXPECT_EQ(ask(R"({"action":"clipclear"})"), R"({"ok":true})");
  EXPECT_EQ(clears_, 1);

  // After revoking, the old credentials are unauthorized; revoking again while locked gives
  // e.locked.
  ASSERT_TRUE(bridge_revoke(dirs_, state_, assoc).has_value());
  EXPECT_EQ(ask(query(assoc, secret, "https://shop.example/")), kUnauthorized);
  state_.lock_vault();
  EXPECT_EQ(bridge_revoke(dirs_, state_, assoc), std::unexpected(std::string("e.locked")));
}

// Clock and Pairing only: bridge_pair and take_pairing_window work on the Pairing alone.
class PairingWindow : public ::testing::Test {
 protected:
  test::FakeClock clock_;
  ScopedClock scoped_{clock_};
  Pairing pairing_;
};

TEST_F(PairingWindow, OpenStrictlyBeforeTheDeadline) {
  // The window is open only while the clock is before the deadline; a refused take does not clear
  // the deadline, so stepping back 1 ms admits one taker, after which the window is closed.
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  clock_.mono_ms += kPairingWindowMs;
  EXPECT_FALSE(take_pairing_window(pairing_));  // exactly at the deadline
  clock_.mono_ms -= 1;
  EXPECT_TRUE(take_pairing_window(pairing_));
  EXPECT_FALSE(take_pairing_window(pairing_));
}

TEST_F(PairingWindow, ReopeningRestartsTheSixtySeconds) {
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  // Reopening at 50000 ms sets a fresh deadline from then, so 59999 ms later the window is still
  // open.
  clock_.mono_ms += 50'000;
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  clock_.mono_ms += 59'999;
  EXPECT_TRUE(take_pairing_window(pairing_));

  // Opened again then left to reach 60000 ms, the take is refused but the deadline stays, so going
  // back 10000 ms admits.
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  clock_.mono_ms += 60'000;
  EXPECT_FALSE(take_pairing_window(pairing_));
  clock_.mono_ms -= 10'000;  // the expired deadline stayed; it is still the one compared
  EXPECT_TRUE(take_pairing_window(pairing_));
}

TEST_F(PairingWindow, PoisonedLockAdmitsNobody) {
  ASSERT_TRUE(bridge_pair(pairing_).has_value());
  // With the deadline's lock poisoned, taking refuses and opening a window fails with e.internal.
  pairing_.deadline_.poison_for_test();
  EXPECT_FALSE(take_pairing_window(pairing_));
  EXPECT_EQ(bridge_pair(pairing_), std::unexpected(std::string("e.internal")));
}

TEST_F(PairingWindow, ConcurrentTakersGetOneWindow) {
  // Eight threads race for each freshly opened window over 20 rounds; exactly one must win each
  // time, so the check and the clearing of the window happen as one step.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(bridge_pair(pairing_).has_value());
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        if (take_pairing_window(pairing_)) ++admitted;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted.load(), 1);
  }
}

}  // namespace
}  // namespace keldra
