#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/secret.h"
#include "json/error.h"
#include "vault/records.h"

namespace keldra {

// The browser extension's requests, one JSON object each, told apart by
// their "action" member. Fields are kept exactly as sent.
namespace bridge {

struct Ping {};
struct Associate {
  SecretString client;  // the label the new browser is stored under
};
struct Query {
  SecretString assoc;
  SecretString secret;
  SecretString url;
};
struct Secret {
  SecretString assoc;
  SecretString secret;
  SecretString id;
};

using Request = std::variant<Ping, Associate, Query, Secret>;

}  // namespace bridge

// What a request text holds: the clipboard-clearing probe, a request, or
// nothing usable (a bad request). Strict JSON with the core's nesting
// limit, so no text can run a connection thread out of stack. "action" may
// stand anywhere but only once (the probe excepted, which looks at the last
// one); each field of the named variant is required, once, as a string;
// other members are ignored.
struct ParsedBridgeText {
  bool clipclear = false;
  std::optional<bridge::Request> request;
};
ParsedBridgeText parse_bridge_text(std::string_view text);

// One matching login as the browser receives it: never a password.
struct BridgeEntry {
  std::string id;
  SecretString name;
  SecretString username;
  SecretString url;
  bool autofill = false;
};

// A reply. Members other than `ok` are left out of the text when absent;
// present ones are written in declaration order.
struct BridgeResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<bool> unlocked;
  std::optional<std::string> assoc;
  std::optional<SecretString> secret;
  std::optional<std::vector<BridgeEntry>> entries;
  std::optional<SecretString> password;
};

inline constexpr std::string_view kClipclearReply = R"({"ok":true})";
inline constexpr std::string_view kUnserialisableReply = R"({"ok":false,"error":"e.internal"})";

// `ok` false with that code and nothing else.
BridgeResponse bridge_error(std::string_view code);

BridgeEntry bridge_entry_summary(const EntrySummary& summary);
std::vector<BridgeEntry> bridge_entry_summaries(std::span<const EntrySummary> summaries);

// Compact JSON; fails only on a text that is not UTF-8.
std::expected<SecretString, json::Error> write_bridge_response(const BridgeResponse& response);

}  // namespace keldra
