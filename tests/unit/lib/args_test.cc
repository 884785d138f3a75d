/*
 * Tests the readers that turn a parsed JSON value into a command record (TOTP input, password and
 * passphrase options, a custom field, a list of texts), and ArgReader, which takes one key from a
 * command's arguments and converts it. Record readers return a json::Error, which reason_text
 * turns into exact text; ArgReader wraps the same kind of reason in "invalid args `key` for
 * command `cmd`: ". A record is accepted either as an object with named members or as an array in
 * field order. Every expectation compares whole strings, so any change to an error's wording shows
 * up here.
 */
#include "lib/args.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace keldra {
namespace {

// A record read from a JSON text, shown as its fields joined by "|", or the
// rejection reason after "!".
using Show = std::function<std::string(json::Value&)>;

// Adapts any reader returning std::expected<T, json::Error>, together with a formatter, to one
// Show signature. All record types can then share one case table: on success the fields are
// joined, on failure the output is "!" and the reason text.
template <class T, class Read, class Format>
Show shown(Read read, Format format) {
  return [read, format](json::Value& v) -> std::string {
    std::expected<T, json::Error> r = read(v);
    return r ? format(*r) : "!" + reason_text(r.error());
  };
}

std::string b(bool v) { return v ? "true" : "false"; }

const Show kTotp = shown<TotpInput>(read_totp_input, [](const TotpInput& t) {
  return t.label + "|" + t.issuer + "|" + std::string(t.secret.view()) + "|" + std::to_string(t.digits) + "|" +
         std::to_string(t.period);
});
const Show kPassword = shown<PasswordOptions>(read_password_options, [](const PasswordOptions& o) {
  return std::to_string(o.length) + "|" + b(o.lowercase) + "|" + b(o.uppercase) + "|" + b(o.digits) + "|" +
         b(o.symbols);
});
const Show kPassphrase = shown<PassphraseOptions>(read_passphrase_options, [](const PassphraseOptions& o) {
  return std::to_string(o.words) + "|" + o.separator + "|" + b(o.capitalize) + "|" + b(o.number);
});
const Show kField = shown<CustomField>(read_custom_field, [](const CustomField& f) {
  return std::string(f.label.view()) + "|" + std::string(f.value.view()) + "|" + b(f.secret);
});
// Each string ends with ';', so an empty list shows as "" and order stays visible.
const Show kTexts = shown<std::vector<std::string>>(read_text_list, [](const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + ";";
  return out;
});

// reader points at one of the shared Show constants above; json is parsed before reading and want
// follows the "!" convention.
struct RecordCase {
  const char* name;
  const Show* reader;
  std::string json;
  std::string want;
};

// Shown rules: object members may come in any order, unknown members are ignored, names match
// case-sensitively, null is not absence, and a duplicate member is refused. Integers are
// range-checked (u32 up to 4294967295) and any float is refused, even 6.0. A CustomField array may
// omit its trailing flag, which defaults to false.
TEST(ArgumentRecords, ReadOrRefuseWithTheExactText) {
  const RecordCase cases[] = {
      {"totp object", &kTotp, R"({"label":"a","issuer":"b","secret":"c","digits":6,"period":30})", "a|b|c|6|30"},
      {"totp array", &kTotp, R"(["a","b","c",8,0])", "a|b|c|8|0"},
      {"totp extremes pass", &kTotp, R"(["a","b","c",4294967295,0])", "a|b|c|4294967295|0"},
      {"totp empty", &kTotp, "{}", "!missing field `label`"},
      {"members before absence", &kTotp, R"({"digits":"6","issuer":"b","secret":"c","period":30})",
       "!invalid type: string \"6\", expected u32"},
      {"sorted names decide", &kTotp, R"({"period":-1,"digits":-1})",
       "!invalid value: integer `-1`, expected u32"},
      {"u32 overflow", &kTotp, R"(["a","b","c",4294967296,30])",
       "!invalid value: integer `4294967296`, expected u32"},
      {"u32 whole float", &kTotp, R"(["a","b","c",6.0,30])", "!invalid type: floating point `6.0`, expected u32"},
      {"capitals skipped", &kTotp, R"({"Label":"a","issuer":"b","secret":"c","digits":6,"period":30})",
       "!missing field `label`"},
      {"null is no absence", &kTotp, R"({"label":null,"issuer":"b","secret":"c","digits":6,"period":30})",
       "!invalid type: null, expected a string"},
      {"twice", &kTotp, R"({"label":"a","label":"b","issuer":"b","secret":"c","digits":6,"period":30})",
       "!duplicate field `label`"},
      {"short array", &kTotp, R"(["a","b","c",6])", "!invalid length 4, expected struct TotpInput with 5 elements"},
      {"long array", &kTotp, R"(["a","b","c",6,30,1])", "!invalid length 6, expected fewer elements in array"},
      {"string", &kTotp, R"("otpauth://x")", "!invalid type: string \"otpauth://x\", expected struct TotpInput"},
      {"number", &kTotp, "5", "!invalid type: integer `5`, expected struct TotpInput"},

      {"password", &kPassword, R"({"symbols":false,"length":0,"lowercase":true,"uppercase":false,"digits":true})",
       "0|true|false|true|false"},
      {"password array", &kPassword, "[20,true,true,true,true]", "20|true|true|true|true"},
      {"password negative", &kPassword, R"([-5,true,true,true,true])", "!invalid value: integer `-5`, expected u64"},
      {"password 12.0", &kPassword, R"([12.0,true,true,true,true])",
       "!invalid type: floating point `12.0`, expected u64"},
      {"password 12.5", &kPassword, R"([12.5,true,true,true,true])",
       "!invalid type: floating point `12.5`, expected u64"},
      {"password no symbols", &kPassword, R"({"length":12,"lowercase":true,"uppercase":true,"digits":true})",
       "!missing field `symbols`"},
      {"password flag as text", &kPassword, R"([12,"true",true,true,true])",
       "!invalid type: string \"true\", expected a boolean"},

      {"passphrase", &kPassphrase, R"({"words":4,"separator":"","capitalize":false,"number":true})",
       "4||false|true"},
      {"passphrase empty", &kPassphrase, "{}", "!missing field `words`"},
      {"passphrase separator", &kPassphrase, R"([4,1,false,true])", "!invalid type: integer `1`, expected a string"},
      {"passphrase short", &kPassphrase, "[4]", "!invalid length 1, expected struct PassphraseOptions with 4 elements"},

      {"field two strings", &kField, R"(["l","v"])", "l|v|false"},
      {"field object default", &kField, R"({"value":"v","label":"l","other":[1]})", "l|v|false"},
      {"field no value", &kField, R"({"label":"l"})", "!missing field `value`"},
      {"field empty array", &kField, "[]", "!invalid length 0, expected struct CustomField with 3 elements"},
      {"field long array", &kField, R"(["l","v",true,1])", "!invalid length 4, expected fewer elements in array"},
      {"field as text", &kField, R"("l")", "!invalid type: string \"l\", expected struct CustomField"},

      {"texts", &kTexts, R"(["B","A","X"])", "B;A;X;"},
      {"texts empty", &kTexts, "[]", ""},
      {"texts object", &kTexts, R"({"0":"A"})", "!invalid type: map, expected a sequence"},
      {"texts number inside", &kTexts, R"(["A",1])", "!invalid type: integer `1`, expected a string"},
  };
  // The JSON must parse first, so every failure counted is the reader's.
  for (const RecordCase& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ((*c.reader)(*v), c.want) << c.name;
  }
}

struct ArgCase {
  const char* name;
  CommandArgs args;
  // The full text is given because the key and command name are part of it.
  std::string want;  // the value read, or "!" and the whole rejection text
};

// Each helper reads one fixed key with one conversion; an error string arrives already prefixed.
std::string show_text(ArgReader& r) {
  auto v = r.text("masterPassword");
  return v ? std::string(v->view()) : "!" + v.error();
}
std::string show_flag(ArgReader& r) {
  auto v = r.flag("withRecovery");
  return v ? b(*v) : "!" + v.error();
}
std::string show_i64(ArgReader& r) {
  auto v = r.i64("months");
  return v ? std::to_string(*v) : "!" + v.error();
}

// Unlike record readers, a repeated key is not refused here: the last value wins. An absent key,
// empty arguments, an array, and a key differing only in case all give the same missing text. A
// bytes payload refuses any keyed read, and i64 accepts exactly -2^63 to 2^63-1.
TEST(ArgReader, FindsAndConvertsOneKey) {
  const std::string missing =
      "!invalid args `masterPassword` for command `cmd`: command cmd missing required key masterPassword";
  const struct {
    ArgCase c;
    std::string (*show)(ArgReader&);
  } cases[] = {
      {{"text", CommandArgs::json(R"({"masterPassword":"pw","extra":1})"), "pw"}, show_text},
      {{"last of two wins", CommandArgs::json(R"({"masterPassword":"a","masterPassword":"b"})"), "b"}, show_text},
      {{"absent", CommandArgs::json("{}"), missing}, show_text},
      {{"no arguments", CommandArgs::json(""), missing}, show_text},
      {{"array", CommandArgs::json(R"(["pw"])"), missing}, show_text},
      {{"other case", CommandArgs::json(R"({"masterpassword":"pw"})"), missing}, show_text},
      {{"number", CommandArgs::json(R"({"masterPassword":5})"),
        "!invalid args `masterPassword` for command `cmd`: invalid type: integer `5`, expected a string"},
       show_text},
      {{"null", CommandArgs::json(R"({"masterPassword":null})"),
        "!invalid args `masterPassword` for command `cmd`: invalid type: null, expected a string"},
       show_text},
      {{"bytes", CommandArgs::bytes(SecretString(std::string_view("\x01\x02"))),
        "!invalid args `masterPassword` for command `cmd`: command cmd expected a value for key masterPassword "
        "but the IPC call used a bytes payload"},
       show_text},
      {{"flag", CommandArgs::json(R"({"withRecovery":true})"), "true"}, show_flag},
      {{"flag as text", CommandArgs::json(R"({"withRecovery":"true"})"),
        "!invalid args `withRecovery` for command `cmd`: invalid type: string \"true\", expected a boolean"},
       show_flag},
      {{"flag as number", CommandArgs::json(R"({"withRecovery":1})"),
        "!invalid args `withRecovery` for command `cmd`: invalid type: integer `1`, expected a boolean"},
       show_flag},
      {{"months", CommandArgs::json(R"({"months":-4})"), "-4"}, show_i64},
      {{"months largest", CommandArgs::json(R"({"months":9223372036854775807})"), "9223372036854775807"}, show_i64},
      {{"months smallest", CommandArgs::json(R"({"months":-9223372036854775808})"), "-9223372036854775808"},
       show_i64},
      {{"months too large", CommandArgs::json(R"({"months":9223372036854775808})"),
        "!invalid args `months` for command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
       show_i64},
      {{"months fraction", CommandArgs::json(R"({"months":1.5})"),
        "!invalid args `months` for command `cmd`: invalid type: floating point `1.5`, expected i64"},
       show_i64},
      {{"months whole float", CommandArgs::json(R"({"months":3.0})"),
        "!invalid args `months` for command `cmd`: invalid type: floating point `3.0`, expected i64"},
       show_i64},
      {{"months digits", CommandArgs::json(R"({"months":"3"})"),
        "!invalid args `months` for command `cmd`: invalid type: string \"3\", expected i64"},
       show_i64},
  };
  for (auto& [c, show] : cases) {
    // Each case reads from its own copy of the arguments.
    CommandArgs args = c.args;
    ArgReader reader("cmd", args);
    EXPECT_EQ(show(reader), c.want) << c.name;
  }
}

// A record read through value() keeps the reader's reason and adds the key prefix; with only label
// given, issuer is the missing field reported.
TEST(ArgReader, RecordRejectionNamesTheKey) {
  CommandArgs args = CommandArgs::json(R"({"input":{"label":"a"}})");
  ArgReader reader("add_totp", args);
  auto input = reader.value("input", read_totp_input);
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), "invalid args `input` for command `add_totp`: missing field `issuer`");
}

}  // namespace
}  // namespace keldra
