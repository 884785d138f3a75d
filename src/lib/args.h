#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "json/error.h"
#include "json/value.h"
#include "lib/commands.h"
#include "totp/entry.h"
#include "vault/entries.h"
#include "vault/generator.h"
#include "vault/records.h"

namespace keldra {

// --- The argument records ---
//
// Each reader takes the JSON value of one argument (or of one list element):
// an object, matched by member name, or an array of the members in
// declaration order. Strings are moved out of the value. A failure carries
// the JSON layer's error; reason_text words it for the page.

std::expected<EntryInput, json::Error> read_entry_input(json::Value& v);
std::expected<CustomField, json::Error> read_custom_field(json::Value& v);
std::expected<EntryOrder, json::Error> read_entry_order(json::Value& v);
// A JSON array of EntryOrder items.
std::expected<std::vector<EntryOrder>, json::Error> read_entry_order_list(json::Value& v);
std::expected<TotpInput, json::Error> read_totp_input(json::Value& v);
std::expected<PasswordOptions, json::Error> read_password_options(json::Value& v);
std::expected<PassphraseOptions, json::Error> read_passphrase_options(json::Value& v);
// A JSON array of strings.
std::expected<std::vector<std::string>, json::Error> read_text_list(json::Value& v);

// The reason a value was refused: "invalid type: string \"6\", expected
// u32", "missing field `label`", "invalid length 4, expected struct
// TotpInput with 5 elements"…
std::string reason_text(const json::Error& e);

// "invalid args `KEY` for command `CMD`: REASON"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// --- Reading a call's JSON parameters ---

// Finds and converts the JSON parameters of one call, one key at a time, in
// the order the handler asks for them. The argument text is parsed at the
// first ask, so a command without JSON parameters never looks at it. Every
// failure comes back as the whole rejection text.
class ArgReader {
 public:
  ArgReader(std::string_view command, CommandArgs& args) : command_(command), args_(args) {}

  std::expected<SecretString, std::string> text(std::string_view key);
  std::expected<bool, std::string> flag(std::string_view key);
  std::expected<std::int64_t, std::string> i64(std::string_view key);

  // Any reader above, or of a record: `read(json::Value&)` gives
  // std::expected<T, json::Error>.
  template <class Read>
  auto value(std::string_view key, Read&& read)
      -> std::expected<typename std::invoke_result_t<Read&, json::Value&>::value_type, std::string> {
    auto found = member(key);
    if (!found) return std::unexpected(std::move(found.error()));
    auto v = read(**found);
    if (!v) return std::unexpected(invalid_args_text(command_, key, reason_text(v.error())));
    return std::move(*v);
  }

 private:
  std::expected<json::Value*, std::string> member(std::string_view key);

  std::string_view command_;
  CommandArgs& args_;
  std::optional<std::expected<json::Value, json::Error>> parsed_;
};

}  // namespace keldra
