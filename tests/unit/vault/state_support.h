#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/env.h"
#include "keywrap/wrap.h"
#include "support/test_support.h"
#include "vault/vault_file.h"
#include "vault/vault_state.h"

namespace keldra::test {

// Costs small enough to derive in a millisecond, each level its own so the
// file shows which one was used.
inline constexpr KdfCostTable kSmallCosts{
    .normal = {64, 1, 1},
    .fort = {128, 1, 1},
    .parano = {256, 1, 1},
    .recovery = {64, 2, 1},
};

inline constexpr std::string_view kMaster = "correct horse";

inline EntryInput entry_input(std::string_view name, std::string_view password = "secret",
                              std::string_view group = "") {
  EntryInput in;
  in.name = SecretString(name);
  in.username = SecretString(std::string_view("user"));
  in.password = SecretString(password);
  in.url = SecretString(std::string_view("https://shop.example"));
  in.note = SecretString(std::string_view("note"));
  in.group = SecretString(group);
  in.kind = "login";
  return in;
}

// What the file at `path` holds, opened independently of any VaultState.
inline VaultData read_back(const std::filesystem::path& path, std::string_view password = kMaster) {
  const std::string text = read_file(path);
  auto file = parse_vault_file_v2(as_bytes(text));
  EXPECT_TRUE(file.has_value());
  if (!file) return {};
  auto pw = decode_wrapped(file->pw_salt, file->pw_nonce, file->pw_wrap);
  EXPECT_TRUE(pw.has_value());
  if (!pw) return {};
  auto key = unwrap_key(as_bytes(password), {file->kdf_mem_kib, file->kdf_iterations, file->kdf_parallelism}, *pw);
  EXPECT_TRUE(key.has_value());
  if (!key) return {};
  auto vault = open_v2(*file, std::move(*key));
  EXPECT_TRUE(vault.has_value());
  return vault ? std::move(vault->data) : VaultData{};
}

inline std::string content_json(const VaultData& data) {
  auto json = write_vault_data(data);
  EXPECT_TRUE(json.has_value());
  return json ? std::string(json->view()) : std::string();
}

// A fresh vault, created unlocked at small costs, with a controlled clock.
class OpenVault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(state.create_vault_file(path, kMaster, "normal", false).has_value()); }

  std::string add(std::string_view name, std::string_view password = "secret", std::string_view group = "") {
    auto id = state.insert_entry(path, entry_input(name, password, group));
    EXPECT_TRUE(id.has_value());
    return id ? *id : std::string();
  }

  // The whole content in memory, made visible by a save that changes
  // nothing (a group reorder by the current order).
  std::string memory_json() {
    auto groups = state.list_groups();
    EXPECT_TRUE(groups.has_value());
    EXPECT_TRUE(state.apply_group_order(path, groups.value_or(std::vector<std::string>{})).has_value());
    return content_json(read_back(path));
  }

  TempDir dir;
  std::filesystem::path path = dir / "vault.keldra";
  ScopedKdfCosts costs{kSmallCosts};
  FakeClock clock;
  ScopedClock clock_scope{clock};
  VaultState state;
};

}  // namespace keldra::test
