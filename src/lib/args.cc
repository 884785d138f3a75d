/*
 * Turns the JSON arguments of an IPC call into typed records and values. The overloaded take
 * functions convert one member into one field. read_as starts from a value-initialised record and
 * lets json::read_record hand it each member together with that member's index in the shape's name
 * list, which a per-record switch maps to a field. take_list applies an element reader to each
 * item of an array. ArgReader parses the argument text once, finds a key in the top-level object
 * and folds every failure into a single rejection string built by invalid_args_text and
 * reason_text.
 */
#include "lib/args.h"

#include <array>
#include <utility>

#include "base/unicode.h"
#include "json/record.h"

namespace keldra {
namespace {

using std::unexpected;
using Result = std::expected<void, json::Error>;

// --- one member value into one field ---

Result take(json::Value& v, SecretString& out) {
  // The taken string is moved in whole, so the field receives the SecretString itself rather than
  // a copy of its characters.
  auto s = v.take_string();
  if (!s) return unexpected(std::move(s.error()));
  out = std::move(*s);
  return {};
}

// Unlike the SecretString overload, this copies the characters into a plain std::string through
// view().
Result take(json::Value& v, std::string& out) {
  auto s = v.take_string();
  if (!s) return unexpected(std::move(s.error()));
  out.assign(s->view());
  return {};
}

Result take(json::Value& v, bool& out) {
  auto b = v.to_bool();
  if (!b) return unexpected(std::move(b.error()));
  out = *b;
  return {};
}

Result take(json::Value& v, std::uint32_t& out) {
  auto n = v.to_u32();
  if (!n) return unexpected(std::move(n.error()));
  out = *n;
  return {};
}

Result take(json::Value& v, std::uint64_t& out) {
  auto n = v.to_u64();
  if (!n) return unexpected(std::move(n.error()));
  out = *n;
  return {};
}

// A list of records, element by element, the first failure ending it.
template <class T, class ReadElement>
Result take_list(json::Value& v, std::vector<T>& out, ReadElement&& read_element) {
  // A value that is not an array fails as a type error naming "a sequence" before anything is
  // reserved.
  json::Array* items = v.if_array();
  if (items == nullptr) return unexpected(v.type_error("a sequence"));
  out.reserve(items->size());
  for (json::Value& item : *items) {
    auto element = read_element(item);
    if (!element) return unexpected(std::move(element.error()));
    // An element is appended only after it has been read in full, so a failure on the third item
    // leaves out holding the first two.
    out.push_back(std::move(*element));
  }
  return {};
}

// --- the shapes: member names in declaration order ---

constexpr std::array<std::string_view, 3> kCustomFieldFields{"label", "value", "secret"};
// read_field receives indices in the order of this name list, and read_custom_field's switch
// assumes label, value, secret; reordering the names without changing the switch would fill the
// wrong fields.
constexpr json::RecordShape kCustomFieldShape{"struct CustomField", kCustomFieldFields, json::first_fields(2), 2, 3};

constexpr std::array<std::string_view, 9> kEntryInputFields{"name", "username", "password", "url",     "note",
                                                            "group", "kind",     "fields",   "autofill"};
// Cases 0 to 7 in read_entry_input follow these names; every index from 8 upward falls to the
// default and fills autofill.
constexpr json::RecordShape kEntryInputShape{"struct EntryInput", kEntryInputFields, json::first_fields(5), 5, 9};

constexpr std::array<std::string_view, 2> kEntryOrderFields{"id", "group"};
constexpr json::RecordShape kEntryOrderShape{"struct EntryOrder", kEntryOrderFields, json::first_fields(2), 2, 2};

constexpr std::array<std::string_view, 5> kTotpInputFields{"label", "issuer", "secret", "digits", "period"};
constexpr json::RecordShape kTotpInputShape{"struct TotpInput", kTotpInputFields, json::first_fields(5), 5, 5};

constexpr std::array<std::string_view, 5> kPasswordOptionsFields{"length", "lowercase", "uppercase", "digits",
                                                                 "symbols"};
constexpr json::RecordShape kPasswordOptionsShape{"struct PasswordOptions", kPasswordOptionsFields,
                                                  json::first_fields(5), 5, 5};

constexpr std::array<std::string_view, 4> kPassphraseOptionsFields{"words", "separator", "capitalize", "number"};
constexpr json::RecordShape kPassphraseOptionsShape{"struct PassphraseOptions", kPassphraseOptionsFields,
                                                    json::first_fields(4), 4, 4};

template <class T, class ReadField>
std::expected<T, json::Error> read_as(json::Value& v, const json::RecordShape& shape, ReadField&& read_field) {
  // Fields that read_record never hands to read_field keep the state that value-initialisation
  // gave them.
  T out{};
  // The lambda writes into out by reference, so read_record's own result only reports success or
  // failure.
  auto r = json::read_record(v, shape, [&](json::Value& member, std::size_t i) { return read_field(out, member, i); });
  if (!r) return unexpected(std::move(r.error()));
  return out;
}

}  // namespace

std::expected<CustomField, json::Error> read_custom_field(json::Value& v) {
  return read_as<CustomField>(v, kCustomFieldShape, [](CustomField& f, json::Value& m, std::size_t i) -> Result {
    switch (i) {
      case 0: return take(m, f.label);
      case 1: return take(m, f.value);
      // Any index past 1 fills secret.
      default: return take(m, f.secret);
    }
  });
}

std::expected<EntryInput, json::Error> read_entry_input(json::Value& v) {
  return read_as<EntryInput>(v, kEntryInputShape, [](EntryInput& e, json::Value& m, std::size_t i) -> Result {
    switch (i) {
      case 0: return take(m, e.name);
      case 1: return take(m, e.username);
      case 2: return take(m, e.password);
      case 3: return take(m, e.url);
      case 4: return take(m, e.note);
      case 5: return take(m, e.group);
      case 6: return take(m, e.kind);
      // Each nested field is read with read_custom_field, and the first failing element fails the
      // whole entry.
      case 7: return take_list(m, e.fields, read_custom_field);
      default: return take(m, e.autofill);
    }
  });
}

std::expected<EntryOrder, json::Error> read_entry_order(json::Value& v) {
  return read_as<EntryOrder>(v, kEntryOrderShape, [](EntryOrder& o, json::Value& m, std::size_t i) -> Result {
    // Index 0 is id; any other index fills group.
    return i == 0 ? take(m, o.id) : take(m, o.group);
  });
}

// A non-array or any bad element returns the error, and the partly filled vector is dropped.
std::expected<std::vector<EntryOrder>, json::Error> read_entry_order_list(json::Value& v) {
  std::vector<EntryOrder> out;
  auto r = take_list(v, out, read_entry_order);
  if (!r) return unexpected(std::move(r.error()));
  return out;
}

std::expected<TotpInput, json::Error> read_totp_input(json::Value& v) {
  return read_as<TotpInput>(v, kTotpInputShape, [](TotpInput& t, json::Value& m, std::size_t i) -> Result {
    switch (i) {
      case 0: return take(m, t.label);
      case 1: return take(m, t.issuer);
      case 2: return take(m, t.secret);
      case 3: return take(m, t.digits);
      default: return take(m, t.period);
    }
  });
}

std::expected<PasswordOptions, json::Error> read_password_options(json::Value& v) {
  return read_as<PasswordOptions>(v, kPasswordOptionsShape,
                                  [](PasswordOptions& o, json::Value& m, std::size_t i) -> Result {
                                    switch (i) {
                                      case 0: return take(m, o.length);
                                      case 1: return take(m, o.lowercase);
                                      case 2: return take(m, o.uppercase);
                                      case 3: return take(m, o.digits);
                                      default: return take(m, o.symbols);
                                    }
                                  });
}

std::expected<PassphraseOptions, json::Error> read_passphrase_options(json::Value& v) {
  return read_as<PassphraseOptions>(v, kPassphraseOptionsShape,
                                    [](PassphraseOptions& o, json::Value& m, std::size_t i) -> Result {
                                      switch (i) {
                                        case 0: return take(m, o.words);
                                        case 1: return take(m, o.separator);
                                        case 2: return take(m, o.capitalize);
                                        default: return take(m, o.number);
                                      }
                                    });
}

// Each element goes through the std::string overload of take, so only strings are accepted.
std::expected<std::vector<std::string>, json::Error> read_text_list(json::Value& v) {
  std::vector<std::string> out;
  auto r = take_list(v, out, [](json::Value& item) -> std::expected<std::string, json::Error> {
    std::string s;
    if (auto t = take(item, s); !t) return unexpected(std::move(t.error()));
    return s;
  });
  if (!r) return unexpected(std::move(r.error()));
  return out;
}

// In the Length case a count below the limit reports the expected record and size; otherwise it
// asks for fewer elements. For example, length 6 with limit 5 gives "invalid length 6, expected
// fewer elements in array".
std::string reason_text(const json::Error& e) {
  const std::string expected(e.expected);
  switch (e.kind) {
    case json::ErrorKind::Type: return "invalid type: " + json::describe(e.found) + ", expected " + expected;
    case json::ErrorKind::Range: return "invalid value: " + json::describe(e.found) + ", expected " + expected;
    case json::ErrorKind::Missing: return "missing field `" + std::string(e.field) + "`";
    case json::ErrorKind::Duplicate: return "duplicate field `" + std::string(e.field) + "`";
    case json::ErrorKind::Length:
      return "invalid length " + std::to_string(e.length) + ", expected " +
             (e.length < e.limit ? expected + " with " + std::to_string(e.limit) + " elements"
                                 : std::string("fewer elements in array"));
    // Other kinds fall back on the error's own message.
    default: return e.message();
  }
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// text, flag and i64 are each value() with a one-line reader, so they report failures in the same
// way as record readers.
std::expected<SecretString, std::string> ArgReader::text(std::string_view key) {
  return value(key, [](json::Value& v) { return v.take_string(); });
}

std::expected<bool, std::string> ArgReader::flag(std::string_view key) {
  return value(key, [](json::Value& v) { return v.to_bool(); });
}

std::expected<std::int64_t, std::string> ArgReader::i64(std::string_view key) {
  return value(key, [](json::Value& v) { return v.to_i64(); });
}

std::expected<json::Value*, std::string> ArgReader::member(std::string_view key) {
  std::string detail = "command ";
  detail += command_;
  // A bytes payload is refused before any parsing, so parsed_ stays empty and each key asked gets
  // this same text.
  if (args_.form == CommandArgs::Form::Bytes) {
    detail += " expected a value for key ";
    detail += key;
    detail += " but the IPC call used a bytes payload";
    return unexpected(invalid_args_text(command_, key, detail));
  }
  // Both a successful parse and a failure are cached, so the text is parsed at most once, and a
  // syntax error is repeated in the rejection for every key asked.
  if (!parsed_) {
    // No text at all is a call without an argument object.
    if (trim_white_space(args_.data.view()).empty()) {
      // Blank or whitespace-only text is not handed to the parser, so it can never produce a JSON
      // syntax error.
      parsed_.emplace(json::Value{});
    } else {
      parsed_.emplace(json::parse(args_.data.view()));
    }
  }
  if (!*parsed_) return unexpected(invalid_args_text(command_, key, reason_text(parsed_->error())));
  // When the top level is not an object, object stays null and every key is reported as missing.
  json::Object* object = (*parsed_)->if_object();
  // A name given twice: the last one counts, as when the object is a map.
  json::Value* found = nullptr;
  if (object != nullptr) {
    // The loop never breaks, so the last match wins; with {"id":1,"id":2}, asking for id yields
    // the 2.
    for (json::Member& m : object->members()) {
      if (m.name == key) found = &m.value;
    }
  }
  if (found == nullptr) {
    detail += " missing required key ";
    detail += key;
    return unexpected(invalid_args_text(command_, key, detail));
  }
  // The pointer refers into parsed_, which is only set while empty and never replaced afterwards,
  // so it stays valid while this reader lives.
  return found;
}

}  // namespace keldra
