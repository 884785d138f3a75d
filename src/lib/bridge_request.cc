/*
 * Parses the extension's JSON text into the clipboard probe or one request variant, and writes
 * replies back as JSON. parse_bridge_text looks at the last "action" for the probe; read_request
 * then demands exactly one "action" and pulls each required field through single_member and
 * take_fields into SecretString fields. write_bridge_response emits only the optional members that
 * are set, in a fixed order, with each entry written by write_entry.
 */
#include "lib/bridge_request.h"

#include <array>
#include <utility>

#include "json/value.h"
#include "json/writer.h"

namespace keldra {
namespace {

// The one member named `name`, or nullptr when it is absent or repeated.
json::Value* single_member(json::Object& object, std::string_view name) {
  json::Value* found = nullptr;
  for (json::Member& m : object.members()) {
    if (m.name != name) continue;
    // A second match returns nullptr at once, so a repeated name counts as absent;
    // {"action":"ping","action":"ping"} is no request.
    if (found != nullptr) return nullptr;
    found = &m.value;
  }
  return found;
}

// Moves the string fields `names` out of `object` into `out`, in order;
// false when one is absent, repeated or not a string.
template <std::size_t N>
bool take_fields(json::Object& object, const std::array<std::string_view, N>& names,
                 const std::array<SecretString*, N>& out) {
  for (std::size_t i = 0; i < N; ++i) {
    json::Value* v = single_member(object, names[i]);
    if (v == nullptr) return false;
    auto text = v->take_string();
    // A value that is not a string fails the whole request.
    if (!text) return false;
    *out[i] = std::move(*text);
  }
  return true;
}

std::optional<bridge::Request> read_request(json::Object& object) {
  json::Value* action_value = single_member(object, "action");
  if (action_value == nullptr) return std::nullopt;
  const SecretString* action = action_value->if_string();
  if (action == nullptr) return std::nullopt;

  // Actions match exactly and case-sensitively; an unknown action falls through to nullopt, a bad
  // request. Ping ignores every other member.
  if (*action == std::string_view("ping")) return bridge::Ping{};
  if (*action == std::string_view("associate")) {
    bridge::Associate a;
    // Fields are filled in the order named; a failure partway drops the request along with any
    // fields already taken.
    if (!take_fields<1>(object, {"client"}, {&a.client})) return std::nullopt;
    return a;
  }
  if (*action == std::string_view("query")) {
    bridge::Query q;
    if (!take_fields<3>(object, {"assoc", "secret", "url"}, {&q.assoc, &q.secret, &q.url})) return std::nullopt;
    return q;
  }
  if (*action == std::string_view("secret")) {
    bridge::Secret s;
    if (!take_fields<3>(object, {"assoc", "secret", "id"}, {&s.assoc, &s.secret, &s.id})) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

void write_entry(json::Writer& w, const BridgeEntry& e) {
  w.begin_object();
  w.member("id", e.id);
  w.member("name", e.name);
  w.member("username", e.username);
  w.member("url", e.url);
  w.member("autofill", e.autofill);
  w.end_object();
}

}  // namespace

ParsedBridgeText parse_bridge_text(std::string_view text) {
  ParsedBridgeText parsed;
  auto value = json::parse(text);
  if (!value) return parsed;
  json::Object* object = value->if_object();
  if (object == nullptr) return parsed;
  // Only the last "action" counts here, so {"action":"ping","action":"clipclear"} is a probe
  // although read_request would reject the repeated name.
  const json::Value* last_action = object->find_last("action");
  if (last_action != nullptr) {
    const SecretString* action = last_action->if_string();
    if (action != nullptr && *action == std::string_view("clipclear")) {
      parsed.clipclear = true;
      return parsed;
    }
  }
  parsed.request = read_request(*object);
  return parsed;
}

BridgeResponse bridge_error(std::string_view code) {
  BridgeResponse r;
  r.ok = false;
  r.error = std::string(code);
  return r;
}

BridgeEntry bridge_entry_summary(const EntrySummary& summary) {
  return BridgeEntry{summary.id, summary.name, summary.username, summary.url, summary.autofill};
}

std::vector<BridgeEntry> bridge_entry_summaries(std::span<const EntrySummary> summaries) {
  std::vector<BridgeEntry> out;
  out.reserve(summaries.size());
  for (const EntrySummary& s : summaries) out.push_back(bridge_entry_summary(s));
  return out;
}

std::expected<SecretString, json::Error> write_bridge_response(const BridgeResponse& r) {
  SecretString out;
  json::Writer w(out);
  w.begin_object();
  // "ok" is always present and first.
  w.member("ok", r.ok);
  if (r.error) w.member("error", *r.error);
  if (r.unlocked) w.member("unlocked", *r.unlocked);
  if (r.assoc) w.member("assoc", *r.assoc);
  if (r.secret) w.member("secret", *r.secret);
  if (r.entries) {
    w.key("entries");
    w.begin_array();
    for (const BridgeEntry& e : *r.entries) write_entry(w, e);
    w.end_array();
  }
  if (r.password) w.member("password", *r.password);
  w.end_object();
  // The writer's status is checked once at the end; a partly written `out` is then discarded.
  if (auto status = w.status(); !status) return std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace keldra
