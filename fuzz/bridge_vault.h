#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env.h"
#include "fuzz_support.h"
#include "vault/entries.h"
#include "vault/vault_state.h"

namespace keldra::fuzz {

// The open vault the bridge harness answers from: a few logins with
// addresses of several forms and one paired browser. The seed writer makes
// the same one, so the link id and secret in the seeds are valid ones.
struct BridgeVault {
  std::filesystem::path dir;
  std::filesystem::path path;
  VaultState state;
  std::vector<std::string> entry_ids;
  std::string link_id;
  std::string link_secret;

  explicit BridgeVault(const std::filesystem::path& folder) : dir(folder), path(folder / "vault.keldra") {
    static constexpr KdfCostTable kCheap{{64, 1, 1}, {64, 1, 1}, {64, 1, 1}, {64, 1, 1}};
    ScopedKdfCosts costs(kCheap);
    CountingRandom counting;
    ScopedRandomSource random(counting);
    check(state.create_vault_file(path, "fuzz", "normal", false).has_value(), "create the bridge vault");
    const char* urls[] = {"https://mail.example.org/login", "http://shop.example:8080/cart", "example.com",
                          "https://[::1]:8443/", "https://B\u00fccher.example/", ""};
    for (const char* url : urls) {
      EntryInput in;
      in.name = SecretString(std::string_view("entry"));
      in.username = SecretString(std::string_view("alice"));
      in.password = SecretString(std::string_view("pw"));
      in.url = SecretString(std::string_view(url));
      in.kind = *url == '\0' ? "note" : "login";
      in.autofill = true;
      auto id = state.insert_entry(path, std::move(in));
      check(id.has_value(), "add a bridge entry");
      entry_ids.push_back(*id);
    }
    auto link = state.add_browser_link(path, "Chromium");
    check(link.has_value(), "pair the bridge browser");
    link_id = link->id;
    link_secret = std::string(link->secret.view());
  }
  ~BridgeVault() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace keldra::fuzz
