/*
 * Checks the browser-facing helpers and the browser-link and origin-lookup features of an open
 * vault. The pure functions come first: `url_host` reduces text to a host, `host_matches` compares
 * a page with an entry's url, and `secrets_equal` compares whole secrets. The later tests pair,
 * verify and revoke links, list them without their secrets, and find entries for a page. The last
 * test carries entries through replace, a failed replace, reordering, import, a sync merge,
 * tombstoning and a relock, and checks that the host stored for matching follows the url each
 * time.
 */
#include "vault/links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "unit/vault/state_support.h"
#include "vault/sync_blob.h"

namespace keldra {
namespace {

using test::FailingRandom;
using test::FaultyFileOps;
using test::read_back;
using Names = std::vector<std::string>;

TEST(UrlHost, Table) {
  const struct {
    std::string_view text;
    std::string_view host;
  } cases[] = {
      {"  HTTPS://WWW.Shop.A.:8443/p?q#f ", "shop.a"},
      {"shop.a/login", "shop.a"},
      {"https://www.www.shop.a", "www.shop.a"},
      {"https://a@b@shop/x@y", "shop"},
      {"https://shop.a?next=x/y", "shop.a"},
      {"www.", ""},
      {"", ""},
      {" \t\u00a0\u2003", ""},
      {"about:blank", "about"},
      {"https://ÉCOLE.Example/", "école.example"},
      {"https://shop.a#x:y", "shop.a"},
      // Bracketed IPv6 literals keep their whole host.
      {"https://[::1]:8443/", "[::1]"},
      {"http://user@[2001:DB8::1]/x", "[2001:db8::1]"},
      {"https://[::1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.text), c.host) << '"' << c.text << '"';
}

TEST(HostMatches, EntryFitsItsHostAndEveryHostBelow) {
  const struct {
    std::string_view page;
    std::string_view entry;
    bool fits;
  } cases[] = {
      {"https://login.shop.a/x", "shop.a", true},
      {"http://shop.a:8080/", "shop.a", true},
      {"https://myshop.a/", "shop.a", false},
      {"https://shop.a", "https://login.shop.a", false},
      {"https://shop.a", "www.shop.a", true},
      {"https://shop.a", "", false},
      {"", "shop.a", false},
      {"https://[::1]:8443/", "http://[::1]/", true},
      {"https://[::1]/", "https://[::2]/", false},
      {"https://[::1]/", "https://[/", false},
  };
  // Prints both urls so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(host_matches(c.page, c.entry), c.fits) << c.page << " / " << c.entry;
}

// Unequal lengths fail even when one secret is a prefix of the other; two empty secrets are equal.
TEST(SecretsEqual, ComparesWholeSecretsOfEqualLength) {
  EXPECT_TRUE(secrets_equal("abcdef", "abcdef"));
  EXPECT_FALSE(secrets_equal("abcdef", "abcdeg"));
  EXPECT_FALSE(secrets_equal("xbcdef", "abcdef"));
  EXPECT_FALSE(secrets_equal("abcdef", "abcde"));
  EXPECT_TRUE(secrets_equal("", ""));
}

using Links = test::OpenVault;

// Accepts only letters, digits, '-' and '_'.
bool url_safe(std::string_view s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string_view::npos;
}

TEST_F(Links, PairVerifyRevoke) {
  auto first = state.add_browser_link(path, "Chrome");
  // The same label twice gives two separate links.
  auto second = state.add_browser_link(path, "Chrome");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Ids are 16 characters and secrets 43, both from the url-safe alphabet.
  EXPECT_EQ(first->id.size(), 16u);
  EXPECT_EQ(first->secret.size(), 43u);
  EXPECT_TRUE(url_safe(first->id));
  EXPECT_TRUE(url_safe(first->secret.view()));
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->created, clock.now);
  // Both pairings are saved to the file at once.
  EXPECT_EQ(read_back(path).browsers.size(), 2u);

  const std::string secret(first->secret.view());
  std::string one_off = secret;
  // Changes one character to a letter that must differ from it, so the secret is off by exactly
  // one character.
  one_off[10] = one_off[10] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(state.verify_browser_link(first->id, secret).value());
  EXPECT_FALSE(state.verify_browser_link(first->id, one_off).value());
  // A 42-character prefix of the right secret is refused.
  EXPECT_FALSE(state.verify_browser_link(first->id, secret.substr(0, 42)).value());
  // A secret is valid only for the link it was issued with.
  EXPECT_FALSE(state.verify_browser_link(second->id, secret).value());
  EXPECT_FALSE(state.verify_browser_link("unknown", secret).value());

  ASSERT_TRUE(state.revoke_browser_link(path, first->id).has_value());
  EXPECT_FALSE(state.verify_browser_link(first->id, secret).value());
  EXPECT_TRUE(state.verify_browser_link(second->id, second->secret.view()).value());

  FaultyFileOps counting;
  {
    ScopedFileOps scope(counting);
    // Revoking an unknown id succeeds without saving, as the zero rename count shows.
    EXPECT_TRUE(state.revoke_browser_link(path, "unknown").has_value());
  }
  EXPECT_EQ(counting.calls(FaultyFileOps::Op::Rename), 0);

  state.lock_vault();
  // Verifying needs the vault to be unlocked.
  EXPECT_EQ(state.verify_browser_link(second->id, second->secret.view()).error(), VaultError::Locked);
}

TEST_F(Links, ListHasNoSecretsAndKeepsPairingOrder) {
  // The clock is set so each link's created time can be checked.
  clock.now = 100;
  ASSERT_TRUE(state.add_browser_link(path, "Edge").has_value());
  clock.now = 200;
  ASSERT_TRUE(state.add_browser_link(path, "Chrome").has_value());
  const auto list = state.bridge_list().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "Edge");
  EXPECT_EQ(list[0].created, 100);
  EXPECT_EQ(list[1].label, "Chrome");
  SecretString out;
  json::Writer w(out);
  write_browser_link_summary(w, list[0]);
  // The summary writer must leave out the secret, key included.
  EXPECT_EQ(out.view().find("secret"), std::string_view::npos);
}

TEST_F(Links, PairingNeedsRandomnessBeforeAnything) {
  FailingRandom failing;
  ScopedRandomSource scope(failing);
  // Randomness is drawn before the lock check, so even a locked vault reports Internal here rather
  // than Locked.
  EXPECT_EQ(state.add_browser_link(path, "x").error(), VaultError::Internal);
  state.lock_vault();
  EXPECT_EQ(state.add_browser_link(path, "x").error(), VaultError::Internal);
}

TEST_F(Links, EntriesForOrigin) {
  // Inserts an entry with the given url; the entry named "note" becomes a note and every other one
  // a login.
  auto with_url = [&](std::string_view name, std::string_view url) {
    EntryInput in = test::entry_input(name);
    in.url = SecretString(url);
    in.kind = name == "note" ? "note" : "login";
    return state.insert_entry(path, std::move(in)).value();
  };
  with_url("bare", "shop.a");
  with_url("note", "https://login.shop.a/");
  with_url("empty", "");
  with_url("other", "https://myshop.a");
  const std::string dead = with_url("dead", "shop.a");
  ASSERT_TRUE(state.tombstone_entry(path, dead).has_value());

  // The bare "shop.a" entry fits the subdomain page. The note fits too but is not marked for
  // autofill. The empty url, the lookalike host and the tombstoned entry are left out.
  const auto fits = state.entries_for_origin("https://login.shop.a/x?y").value();
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0].name, std::string_view("bare"));
  EXPECT_EQ(fits[1].name, std::string_view("note"));
  EXPECT_FALSE(fits[1].autofill);

  EXPECT_TRUE(state.entries_for_origin("").value().empty());
  // On the page "shop.a" only the bare entry fits, because the note's host "login.shop.a" is
  // deeper than the page.
  EXPECT_EQ(state.entries_for_origin("https://shop.a").value().size(), 1u);
  state.lock_vault();
  EXPECT_EQ(state.entries_for_origin("https://shop.a").error(), VaultError::Locked);
}

// The names of the entries that fit `page`, in stored order.
Names fitting(VaultState& state, std::string_view page) {
  Names out;
  const auto fits = state.entries_for_origin(page);
  EXPECT_TRUE(fits.has_value());
  if (fits) {
    for (const EntrySummary& s : *fits) out.emplace_back(s.name.view());
  }
  return out;
}

EntryInput at(std::string_view name, std::string_view url) {
  EntryInput in = test::entry_input(name);
  in.url = SecretString(url);
  return in;
}

// Each entry's host is derived once and kept with it; whatever changes or
// moves an entry must leave the lookup matching its url as it now is.
TEST_F(Links, MatchingHostFollowsEveryChangeOfTheUrl) {
  const std::string a = state.insert_entry(path, at("a", "https://old.example/")).value();
  const std::string b = state.insert_entry(path, at("b", "https://b.example/")).value();
  EXPECT_EQ(fitting(state, "https://old.example/x"), Names{"a"});

  // Replacing an entry's url must move its stored host from the old one to the new one.
  ASSERT_TRUE(state.replace_entry(path, a, at("a", "https://new.example")).has_value());
  EXPECT_EQ(fitting(state, "https://old.example/x"), Names{});
  EXPECT_EQ(fitting(state, "https://new.example/x"), Names{"a"});

  {
    FaultyFileOps faulty;
    faulty.fail(FaultyFileOps::Op::Rename, 0);
    ScopedFileOps scope(faulty);
    // A failed save must leave the stored host as it was, with no trace of the attempted url.
    ASSERT_FALSE(state.replace_entry(path, a, at("a", "https://third.example")).has_value());
  }
  EXPECT_EQ(fitting(state, "https://third.example"), Names{});
  EXPECT_EQ(fitting(state, "https://new.example"), Names{"a"});

  std::vector<EntryOrder> order;
  order.push_back({b, SecretString()});
  // Reordering with only b listed must keep the hosts of both a and b.
  ASSERT_TRUE(state.apply_entry_order(path, std::move(order)).has_value());
  EXPECT_EQ(fitting(state, "https://b.example"), Names{"b"});
  EXPECT_EQ(fitting(state, "https://new.example"), Names{"a"});

  std::vector<EntryInput> imported;
  imported.push_back(at("c", "https://c.example"));
  ASSERT_TRUE(state.import_entries(path, std::move(imported)).has_value());
  EXPECT_EQ(fitting(state, "https://c.example"), Names{"c"});

  // Another device of the vault moves b elsewhere; the merge brings it here.
  const std::filesystem::path sync = dir / "sync";
  // The first sync writes the seed file that a second device starts from.
  ASSERT_TRUE(state.sync_run(path, sync, "A").has_value());
  const std::filesystem::path other = dir / "other.keldra";
  // A copy of the seed serves as a second device's vault file, opened with the same master
  // password.
  std::filesystem::copy_file(sync / kSyncSeedName, other);
  VaultState peer;
  ASSERT_TRUE(peer.unlock_vault_file(other, test::kMaster).has_value());
  // The clock moves ahead so the peer's edit is newer than the local copy.
  clock.now += 10;
  ASSERT_TRUE(peer.replace_entry(other, b, at("b", "https://moved.example")).has_value());
  ASSERT_TRUE(peer.sync_run(other, sync, "B").has_value());
  // Pulling the peer's change must also update b's stored host.
  ASSERT_TRUE(state.sync_run(path, sync, "A").has_value());
  EXPECT_EQ(fitting(state, "https://b.example"), Names{});
  EXPECT_EQ(fitting(state, "https://moved.example"), Names{"b"});

  ASSERT_TRUE(state.tombstone_entry(path, a).has_value());
  EXPECT_EQ(fitting(state, "https://new.example"), Names{});

  // A relock and unlock rebuild the hosts from the saved file, and they must agree with the live
  // state.
  state.lock_vault();
  ASSERT_TRUE(state.unlock_vault_file(path, test::kMaster).has_value());
  EXPECT_EQ(fitting(state, "https://moved.example"), Names{"b"});
  EXPECT_EQ(fitting(state, "https://c.example"), Names{"c"});
}

}  // namespace
}  // namespace keldra
