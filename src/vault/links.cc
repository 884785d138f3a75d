#include "vault/links.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/codec.h"
#include "base/env.h"
#include "base/unicode.h"
#include "vault/vault_state.h"

namespace keldra {
namespace {

// True for an empty view, so an empty host takes the ASCII path and comes back empty.
bool is_ascii(std::string_view s) noexcept {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Hosts are nearly always ASCII; ICU is only needed for the rest.
SecretString lower_case(std::string_view s) {
  if (is_ascii(s)) {
    SecretString out(s);
    for (char& c : out) {
      // Only A to Z change; digits, dots, brackets and colons pass through unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The plain std::string holds host text outside a SecretString, so it is wiped once copied.
  std::string lowered = to_lower_full(s);
  SecretString out(std::string_view{lowered});
  wipe_string(lowered);
  return out;
}

// The authority part left after the scheme, path, query, fragment and user
// info are cut off, its port removed. An IPv6 literal keeps its brackets so
// that "[::1]" and "[::2]" stay apart; an unclosed one is no host.
std::string_view host_part(std::string_view s) {
  s = trim_white_space(s);
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  // rfind, so with "a@b:c@host" only "host" remains.
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    // The port after "]" falls away because only the text up to the bracket is kept.
    return close == std::string_view::npos ? std::string_view{} : s.substr(0, close + 1);
  }
  return s.substr(0, s.find(':'));
}

// A lower-cased host without its leading "www." and trailing dots.
std::string_view bare_host(std::string_view host) noexcept {
  if (host.starts_with("www.")) host.remove_prefix(4);
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

SecretString host_of(std::string_view address) {
  SecretString host = lower_case(host_part(address));
  std::string_view bare = bare_host(host.view());
  // When nothing was cut, the host is returned without another copy; otherwise the view into it is
  // copied before it is destroyed.
  if (bare.size() == host.size()) return host;
  return SecretString(bare);
}

// The entry fits its own host and every host below it.
bool host_fits(std::string_view page_host, std::string_view entry_host) noexcept {
  if (page_host.empty() || entry_host.empty()) return false;
  if (page_host == entry_host) return true;
  // "login.shop.a" fits "shop.a" because the character before the last 6 (index 5) is '.';
  // "myshop.a" does not, since index 1 is 'y'. An entry host longer than the page host never fits.
  return page_host.size() > entry_host.size() && page_host.ends_with(entry_host) &&
         page_host[page_host.size() - entry_host.size() - 1] == '.';
}

// The entry's host, derived on first need and kept with the entry, so a
// lookup over many entries only compares. Lock held.
std::string_view match_host_of(Entry& e) {
  // Whoever changes e.url must also reset match_host, or lookups keep the old host.
  if (!e.match_host.known) {
    e.match_host.text = url_host(e.url.view());
    e.match_host.known = true;
  }
  return e.match_host.text.view();
}

}  // namespace

SecretString url_host(std::string_view address) {
  // Bytes that are not UTF-8 are made valid first; that temporary copy is wiped after use.
  if (is_valid_utf8(address)) return host_of(address);
  std::string fixed = utf8_lossy(address);
  SecretString host = host_of(fixed);
  wipe_string(fixed);
  return host;
}

bool host_matches(std::string_view page_address, std::string_view entry_url) {
  return host_fits(url_host(page_address).view(), url_host(entry_url).view());
}

bool secrets_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // Every byte pair is ORed in, and volatile keeps each step a real access, so the time taken
  // depends on the length but not on where the first difference lies.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::expected<BrowserLink, VaultError> VaultState::add_browser_link(const std::filesystem::path& path,
                                                                    std::string_view label) {
  std::array<std::uint8_t, 12> id_bytes{};
  SecretBytes secret_bytes(32);
  // Both draws come before the vault is opened, so a failed draw returns Internal and changes
  // nothing. The 12 id bytes encode to 16 base64url characters.
  if (!random_fill(id_bytes) || !random_fill(secret_bytes.span())) return std::unexpected(VaultError::Internal);
  BrowserLink link;
  link.id = base64url_encode(id_bytes);
  std::string secret = base64url_encode(secret_bytes.span());
  link.secret = SecretString(std::string_view{secret});
  // The encoded secret passed through a plain string, so that string is wiped.
  wipe_string(secret);
  link.label = std::string(label);
  link.created = now_unix();
  return with_open([&](Unlocked& u) -> std::expected<BrowserLink, VaultError> {
    u.data.browsers.push_back(link);
    // If saving fails, the pushed copy is popped so memory matches the file. bridge_list leaves
    // the secret out, so this returned link is where a caller gets it.
    auto saved = save_or_undo(path, u, [&] { u.data.browsers.pop_back(); });
    if (!saved) return std::unexpected(saved.error());
    return std::move(link);
  });
}

std::expected<bool, VaultError> VaultState::verify_browser_link(std::string_view id, std::string_view secret) {
  return with_open([&](Unlocked& u) -> std::expected<bool, VaultError> {
    for (const BrowserLink& link : u.data.browsers) {
      // The first link with this id and secret gives true; an unknown id or a wrong secret gives
      // false, not an error.
      if (link.id == id && link.secret.size() == secret.size() && secrets_equal(link.secret.view(), secret)) {
        return true;
      }
    }
    return false;
  });
}

std::expected<std::vector<EntrySummary>, VaultError> VaultState::entries_for_origin(std::string_view address) {
  const SecretString page_host = url_host(address);
  return with_open([&](Unlocked& u) -> std::expected<std::vector<EntrySummary>, VaultError> {
    std::vector<EntrySummary> out;
    // host_fits would reject every entry anyway; returning here also leaves the entries' cached
    // hosts uncomputed.
    if (page_host.empty()) return out;
    for (Entry& e : u.data.entries) {
      // Deleted entries are never offered to a page.
      if (!e.deleted && host_fits(page_host.view(), match_host_of(e))) out.push_back(entry_summary(e));
    }
    return out;
  });
}

std::expected<void, VaultError> VaultState::revoke_browser_link(const std::filesystem::path& path,
                                                                std::string_view id) {
  return with_open([&](Unlocked& u) -> std::expected<void, VaultError> {
    // The copy lets the undo step restore every removed link in its old order; erase_if removes
    // all links with that id.
    std::vector<BrowserLink> kept = u.data.browsers;
    // An unknown id is a success that writes nothing.
    if (std::erase_if(u.data.browsers, [&](const BrowserLink& l) { return l.id == id; }) == 0) return {};
    return save_or_undo(path, u, [&] { u.data.browsers = std::move(kept); });
  });
}

std::expected<std::vector<BrowserLinkSummary>, VaultError> VaultState::bridge_list() {
  return with_open([](Unlocked& u) -> std::expected<std::vector<BrowserLinkSummary>, VaultError> {
    std::vector<BrowserLinkSummary> out;
    out.reserve(u.data.browsers.size());
    // Summaries carry id, label and creation time, never the secret.
    for (const BrowserLink& l : u.data.browsers) out.push_back({l.id, l.label, l.created});
    return out;
  });
}

}  // namespace keldra
