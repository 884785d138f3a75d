#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "lib/app_dirs.h"
#include "lib/bridge_pairing.h"
#include "lib/bridge_request.h"
#include "pipe/server.h"
#include "vault/error.h"
#include "vault/records.h"
#include "vault/vault_state.h"

namespace keldra {

// The vault operations the bridge answers from. Each takes the vault's lock
// for its own call only; none is called with the pairing lock held.
class BridgeVault {
 public:
  virtual ~BridgeVault() = default;
  virtual bool is_unlocked() = 0;
  // A new paired browser, saved to `path` before it is returned.
  virtual std::expected<BrowserLink, VaultError> add_browser_link(const std::filesystem::path& path,
                                                                  std::string_view label) = 0;
  virtual std::expected<bool, VaultError> verify_browser_link(std::string_view id, std::string_view secret) = 0;
  virtual std::expected<std::vector<EntrySummary>, VaultError> entries_for_origin(std::string_view address) = 0;
  virtual std::expected<SecretString, VaultError> password_of(std::string_view id) = 0;
  virtual std::expected<void, VaultError> revoke_browser_link(const std::filesystem::path& path,
                                                              std::string_view id) = 0;
};

// The vault file's path, or an error code ("e.internal").
using VaultPathFn = std::function<std::expected<std::filesystem::path, std::string>()>;

// What the request handler reaches of the running program. The callables
// are called from several connection threads at once;
// `start_clipboard_clear` must only hand the clear to the clipboard
// service's scheduler and return.
struct BridgeContext {
  BridgeVault& vault;
  Pairing& pairing;
  VaultPathFn vault_path;
  std::function<void()> start_clipboard_clear;
};

// Success, or the failure reply to send instead.
std::expected<void, BridgeResponse> check_bridge_association(BridgeVault& vault, std::string_view assoc,
                                                              std::string_view secret);

// Answers one request. `take_pairing` is called at most once, by an
// associate request on an unlocked vault.
BridgeResponse handle_bridge_request(bridge::Request request, BridgeVault& vault,
                                     const std::filesystem::path& vault_path,
                                     const std::function<bool()>& take_pairing);

// One request text in, one reply text out, whatever the text holds.
SecretString handle_bridge_message(const BridgeContext& context, std::string_view text);

// Removes a paired browser. Fails with the vault's error code.
std::expected<void, std::string> bridge_revoke(const VaultPathFn& vault_path, BridgeVault& vault,
                                               std::string_view id);

// The request handler as the bridge socket server takes it.
class BridgeMessageHandler final : public BridgeHandler {
 public:
  explicit BridgeMessageHandler(BridgeContext context) : context_(std::move(context)) {}
  SecretString handle_message(std::string_view text) override { return handle_bridge_message(context_, text); }

 private:
  BridgeContext context_;
};

// The application's vault state as the bridge uses it.
class VaultStateBridge final : public BridgeVault {
 public:
  explicit VaultStateBridge(VaultState& state) : state_(state) {}
  bool is_unlocked() override { return state_.is_unlocked(); }
  std::expected<BrowserLink, VaultError> add_browser_link(const std::filesystem::path& path,
                                                          std::string_view label) override {
    return state_.add_browser_link(path, label);
  }
  std::expected<bool, VaultError> verify_browser_link(std::string_view id, std::string_view secret) override {
    return state_.verify_browser_link(id, secret);
  }
  std::expected<std::vector<EntrySummary>, VaultError> entries_for_origin(std::string_view address) override {
    return state_.entries_for_origin(address);
  }
  std::expected<SecretString, VaultError> password_of(std::string_view id) override {
    return state_.password_of(id);
  }
  std::expected<void, VaultError> revoke_browser_link(const std::filesystem::path& path,
                                                      std::string_view id) override {
    return state_.revoke_browser_link(path, id);
  }

 private:
  VaultState& state_;
};

// The handler the program serves: its vault state and pairing window, the
// vault path in its folders, and the clipboard service's delayed clear.
// `state`, `pairing` and `dirs` must outlive the handler.
std::shared_ptr<BridgeHandler> make_bridge_handler(VaultState& state, Pairing& pairing, const AppDirs& dirs,
                                                   std::function<void()> start_clipboard_clear);

// The page command's body.
std::expected<void, std::string> bridge_revoke(const AppDirs& dirs, VaultState& state, std::string_view id);

}  // namespace keldra
