/*
 * Turns one bridge message text into one reply text. parse_bridge_text yields the clipboard probe,
 * a request or nothing, and handle_bridge_request hands the request variant to the answer overload
 * for its alternative. Each answer checks the lock, the pairing window or the stored association
 * before asking the BridgeVault. Each failure becomes a BridgeResponse with ok false and a code,
 * and write_bridge_response turns the result into a SecretString. The vault path is resolved per
 * message through a callable, and AppBridgeHandler pairs a VaultStateBridge with the context that
 * refers to it.
 */
#include "lib/bridge.h"

#include <type_traits>
#include <utility>

#include "lib/settings.h"

namespace keldra {
namespace {

// Locked stays visible to the extension; anything else is the fallback code.
BridgeResponse vault_failure(VaultError e, std::string_view otherwise) {
  // Only Locked passes through as itself, so a locked vault reads the same to the extension
  // whatever call failed; every other error takes the caller's code, so password_of reports any
  // other failure as "e.entryNotFound".
  return bridge_error(e == VaultError::Locked ? "e.locked" : otherwise);
}

BridgeResponse answer(bridge::Ping, BridgeVault& vault, const std::filesystem::path&, const std::function<bool()>&) {
  BridgeResponse r;
  r.ok = true;
  r.unlocked = vault.is_unlocked();
  return r;
}

BridgeResponse answer(bridge::Associate a, BridgeVault& vault, const std::filesystem::path& path,
                      const std::function<bool()>& take_pairing) {
  // A locked vault leaves the window open for a retry after unlocking.
  if (!vault.is_unlocked()) return bridge_error("e.locked");
  // The window is consumed before the link is saved, so if add_browser_link then fails the window
  // is already closed and the page must open a new one.
  if (!take_pairing()) return bridge_error("e.denied");
  // The returned id and secret are what the extension must send back as "assoc" and "secret" with
  // every query and secret request.
  auto link = vault.add_browser_link(path, a.client.view());
  if (!link) return vault_failure(link.error(), "e.internal");
  BridgeResponse r;
  r.ok = true;
  r.assoc = link->id;
  r.secret = link->secret;
  return r;
}

BridgeResponse answer(bridge::Query q, BridgeVault& vault, const std::filesystem::path&,
                      const std::function<bool()>&) {
  // Only a verified pair reaches the entry lookup; otherwise the check's prepared reply is sent as
  // it stands.
  if (auto checked = check_bridge_association(vault, q.assoc.view(), q.secret.view()); !checked) {
    return std::move(checked.error());
  }
  auto summaries = vault.entries_for_origin(q.url.view());
  if (!summaries) return vault_failure(summaries.error(), "e.internal");
  BridgeResponse r;
  r.ok = true;
  // BridgeEntry carries no password field, so a query never returns passwords.
  r.entries = bridge_entry_summaries(*summaries);
  return r;
}

BridgeResponse answer(bridge::Secret s, BridgeVault& vault, const std::filesystem::path&,
                      const std::function<bool()>&) {
  if (auto checked = check_bridge_association(vault, s.assoc.view(), s.secret.view()); !checked) {
    return std::move(checked.error());
  }
  auto password = vault.password_of(s.id.view());
  if (!password) return vault_failure(password.error(), "e.entryNotFound");
  BridgeResponse r;
  r.ok = true;
  r.password = std::move(*password);
  return r;
}

// An empty callable gives "e.internal" instead of throwing; otherwise the callable's own path or
// error passes through unchanged.
std::expected<std::filesystem::path, std::string> resolve(const VaultPathFn& vault_path) {
  if (!vault_path) return std::unexpected(std::string("e.internal"));
  return vault_path();
}

}  // namespace

std::expected<void, BridgeResponse> check_bridge_association(BridgeVault& vault, std::string_view assoc,
                                                              std::string_view secret) {
  auto match = vault.verify_browser_link(assoc, secret);
  if (!match) return std::unexpected(vault_failure(match.error(), "e.internal"));
  // A vault error (Locked, for example) gives its code above, while a pair that simply does not
  // match gives "e.unauthorized".
  if (!*match) return std::unexpected(bridge_error("e.unauthorized"));
  return {};
}

BridgeResponse handle_bridge_request(bridge::Request request, BridgeVault& vault,
                                     const std::filesystem::path& vault_path,
                                     const std::function<bool()>& take_pairing) {
  // The generic lambda calls the answer overload that matches the held alternative; the variant is
  // moved, so its SecretString fields move into the by-value parameter.
  return std::visit(
      [&](auto&& variant) {
        return answer(std::forward<decltype(variant)>(variant), vault, vault_path, take_pairing);
      },
      std::move(request));
}

SecretString handle_bridge_message(const BridgeContext& context, std::string_view text) {
  ParsedBridgeText parsed = parse_bridge_text(text);
  // The probe needs no association and touches no vault or pairing state; the reply is the fixed
  // ok text whether or not a clear callable was given.
  if (parsed.clipclear) {
    if (context.start_clipboard_clear) context.start_clipboard_clear();
    return SecretString(kClipclearReply);
  }

  BridgeResponse response;
  if (!parsed.request) {
    response = bridge_error("e.badRequest");
  } else if (auto path = resolve(context.vault_path); !path) {
    response = bridge_error("e.internal");
  } else {
    Pairing& pairing = context.pairing;
    // The lambda holds the pairing by reference, so the window is only taken if an associate
    // request reaches it.
    response = handle_bridge_request(std::move(*parsed.request), context.vault, *path,
                                     [&pairing] { return take_pairing_window(pairing); });
  }

  // The reply's secret and password are wiped with `response`.
  auto reply = write_bridge_response(response);
  // Falls back to a fixed error text so the caller still gets exactly one reply.
  if (!reply) return SecretString(kUnserialisableReply);
  return std::move(*reply);
}

std::expected<void, std::string> bridge_revoke(const VaultPathFn& vault_path, BridgeVault& vault,
                                               std::string_view id) {
  auto path = resolve(vault_path);
  if (!path) return std::unexpected(std::move(path.error()));
  // The resolved path is handed on so the removal is saved to that vault file.
  auto revoked = vault.revoke_browser_link(*path, id);
  if (!revoked) return std::unexpected(vault_error_code(revoked.error()));
  return {};
}

namespace {

// Owns the vault adapter the context refers to.
class AppBridgeHandler final : public BridgeHandler {
 public:
  AppBridgeHandler(VaultState& state, Pairing& pairing, const AppDirs& dirs, std::function<void()> clear)
      : vault_(state), context_{vault_, pairing, [&dirs] { return vault_path(dirs); }, std::move(clear)} {}
  SecretString handle_message(std::string_view text) override { return handle_bridge_message(context_, text); }

 private:
  VaultStateBridge vault_;
  BridgeContext context_;
};

}  // namespace

std::shared_ptr<BridgeHandler> make_bridge_handler(VaultState& state, Pairing& pairing, const AppDirs& dirs,
                                                   std::function<void()> start_clipboard_clear) {
  // Returned as the BridgeHandler base, so the server reaches only handle_message.
  return std::make_shared<AppBridgeHandler>(state, pairing, dirs, std::move(start_clipboard_clear));
}

std::expected<void, std::string> bridge_revoke(const AppDirs& dirs, VaultState& state, std::string_view id) {
  // A short-lived adapter over `state`, used only for this call.
  VaultStateBridge vault(state);
  return bridge_revoke([&dirs] { return vault_path(dirs); }, vault, id);
}

}  // namespace keldra
