// Generator, shell-service, bridge-registration and update commands.
#include <gtest/gtest.h>

#include <cstdlib>

#include "command_harness.h"

namespace keldra {
namespace {

using test::Step;

// Charset flags spliced into the options objects below, all on; kNone turns every one off.
const std::string kAll = R"("lowercase":true,"uppercase":true,"digits":true,"symbols":true)";
const std::string kNone = R"("lowercase":false,"uppercase":false,"digits":false,"symbols":false)";

// The answers bound the ranges: a length of 0 or 257 fails and 256 passes, and a word count of 0
// or 33 fails and 1 passes. With length 0 and no charset, the length code wins, so length is
// checked before the charset.
TEST(GeneratorCommands, AnswersAndCodes) {
  test::CommandHarness h;
  // Decoding failures answer with text naming the argument and the command; range checks answer
  // with e. codes. Options may also be given as an array in field order.
  // [5,false,false,true,false] is length 5 with only digits, hence [0-9]{5}. A passphrase with one
  // word, no separator and number true gives letters followed by one digit.
  const Step steps[] = {
      {"generate_password", R"({"options":{"length":0,)" + kAll + "}}", false, "e.genLength"},
      {"generate_password", R"({"options":{"length":257,)" + kAll + "}}", false, "e.genLength"},
      {"generate_password", R"({"options":{"length":12,)" + kNone + "}}", false, "e.genCharset"},
      {"generate_password", R"({"options":{"length":0,)" + kNone + "}}", false, "e.genLength"},
      {"generate_password", R"({"options":{"length":12.5,)" + kAll + "}}", false,
       "invalid args `options` for command `generate_password`: invalid type: floating point `12.5`, expected u64"},
      {"generate_password", R"({"options":{"length":-1,)" + kAll + "}}", false,
       "invalid args `options` for command `generate_password`: invalid value: integer `-1`, expected u64"},
      {"generate_password", R"({"options":{"length":12,"lowercase":true,"uppercase":true,"digits":true}})", false,
       "invalid args `options` for command `generate_password`: missing field `symbols`"},
      {"generate_password", R"({"options":{"length":256,)" + kAll + "}}", true,
       R"(~"[a-zA-Z0-9!@#$%^&*()\-_=+\[\]{};:,.?]{256}")"},
      {"generate_password", R"({"options":[5,false,false,true,false]})", true, R"(~"[0-9]{5}")"},
      {"generate_passphrase", R"({"options":{"words":0,"separator":"-","capitalize":false,"number":false}})", false,
       "e.genLength"},
      {"generate_passphrase", R"({"options":{"words":33,"separator":"-","capitalize":false,"number":false}})",
       false, "e.genLength"},
      {"generate_passphrase", R"({"options":{"words":1,"separator":"","capitalize":false,"number":true}})", true,
       R"(~"[a-z]+[0-9]")"},
      {"generate_passphrase", R"({"options":[3,"-",true,false]})", true, R"(~"[A-Z][a-z]*-[A-Z][a-z]*-[A-Z][a-z]*")"},
      {"generate_passphrase", R"({"options":{}})", false,
       "invalid args `options` for command `generate_passphrase`: missing field `words`"},
  };
  test::run_steps(h, steps);
}

TEST(ShellCommands, ReachTheServices) {
  test::CommandHarness h;
  // app_version ignores its arguments. An empty text is still copied and logged as "copy ".
  // set_autostart wants a JSON boolean, and a quoted "true" is rejected.
  const Step steps[] = {
      {"app_version", R"(["anything"])", true, R"("0.58.57")"},
      {"copy_text", R"({"text":"user@example.org"})", true, "null"},
      {"copy_text", R"({"text":""})", true, "null"},
      {"copy_text", "{}", false,
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
      {"clear_clipboard", "{}", true, "null"},
      {"get_autostart", "{}", true, "false"},
      {"set_autostart", R"({"enabled":"true"})", false,
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", expected a boolean"},
      {"set_autostart", R"({"enabled":true})", true, "null"},
      {"get_autostart", "{}", true, "true"},
      {"set_level_icon", R"({"level":"fort","theme":"light"})", true, "null"},
      {"set_level_icon", R"({"level":"fort"})", false,
       "invalid args `theme` for command `set_level_icon`: command set_level_icon missing required key theme"},
      {"update_tray_labels", R"({"show":"Open Keldra","quit":"Quit"})", true, "null"},
      {"update_tray_labels", R"({"show":"","quit":null})", false,
       "invalid args `quit` for command `update_tray_labels`: invalid type: null, expected a string"},
  };
  test::run_steps(h, steps);
  // One log line per service call, in order. The steps rejected while decoding arguments add none,
  // so the failing copy_text, set_autostart, set_level_icon and update_tray_labels calls leave no
  // trace. Each get_autostart logs "autostart?".
  EXPECT_EQ(h.services.log, (std::vector<std::string>{"copy user@example.org", "copy ", "clear", "autostart?",
                                                      "autostart on", "autostart?", "icon fort|light",
                                                      "labels Open Keldra|Quit"}));
  // clear_clipboard empties the fake clipboard after the two copies.
  EXPECT_EQ(h.services.clipboard, "");
}

TEST(ShellCommands, ServiceFailuresGiveTheirCodes) {
  test::CommandHarness h;
  // With fail set, each service call below fails. get_autostart still answers false rather than an
  // error. Only copy_text has its own code; the others answer e.internal.
  h.services.fail = true;
  const Step steps[] = {
      {"copy_text", R"({"text":"x"})", false, "e.copyFailed"},
      {"clear_clipboard", "{}", false, "e.internal"},
      {"get_autostart", "{}", true, "false"},
      {"set_autostart", R"({"enabled":false})", false, "e.internal"},
      {"set_level_icon", R"({"level":"parano","theme":"dark"})", false, "e.internal"},
  };
  test::run_steps(h, steps);
}

TEST(BridgeCommands, ServingFlagAndRegistration) {
  test::CommandHarness h;
  // The variable points into the harness's folder for these steps. Its old value is kept so it can
  // be put back at the end, and an unset variable is unset again rather than set empty.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_CONFIG_HOME", (h.dir / "config").c_str(), 1);
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  // "not-an-id" is refused with its own code, while the wrong key name extension_id fails while
  // decoding. The 32-letter id is accepted with surrounding spaces and upper case.
  // bridge_installed follows install and uninstall.
  const Step steps[] = {
      {"bridge_serving", "{}", true, "true"},
      {"bridge_installed", "{}", true, "false"},
      {"bridge_install", R"({"extensionId":"not-an-id"})", false, "e.badExtensionId"},
      {"bridge_install", R"({"extension_id":"x"})", false,
       "invalid args `extensionId` for command `bridge_install`: command bridge_install missing required key "
       "extensionId"},
      {"bridge_installed", "{}", true, "false"},
      {"bridge_install", R"({"extensionId":"  ABCDEFGHIJKLMNOPabcdefghijklmnop "})", true, "null"},
      {"bridge_installed", "{}", true, "true"},
      {"bridge_uninstall", "{}", true, "null"},
      {"bridge_installed", "{}", true, "false"},
  };
  test::run_steps(h, steps);
  // The serving answer is read from the bridge's flag at call time, so changing the field is
  // enough.
  h.bridge.serving_ = false;
  EXPECT_EQ(h.call("bridge_serving"), test::resolved("false"));
  if (old != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(UpdateCommands, UnreachableManifestIsACheckFailure) {
  test::CommandHarness h;
  // Port 1 on the loopback address is meant to be unreachable. The five-second connect timeout
  // bounds how long each check waits.
  h.app.updater.endpoint = "https://127.0.0.1:1/keldra/latest.json";
  h.app.updater.connect_timeout_s = 5;
  // install_update gives the same check code, so it fails at fetching the manifest too.
  const Step steps[] = {
      {"check_update", "{}", false, "e.updateCheck"},
      {"install_update", "{}", false, "e.updateCheck"},
  };
  test::run_steps(h, steps);
  // Even with an unusable public key as well, the answer stays e.updateCheck.
  h.app.updater.pubkey = "not a key";
  EXPECT_EQ(h.call("check_update"), test::rejected("e.updateCheck"));
}

}  // namespace
}  // namespace keldra
