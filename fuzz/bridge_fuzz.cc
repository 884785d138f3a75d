// A request of the browser extension as the bridge server hands it over:
// parsed and answered from an open vault with one paired browser. Every text
// must get exactly one well-formed JSON reply.
#include <unistd.h>

#include <string>

#include "bridge_vault.h"
#include "fuzz_support.h"
#include "json/value.h"
#include "lib/bridge.h"
#include "lib/bridge_pairing.h"
#include "lib/bridge_request.h"

namespace {

std::filesystem::path temp_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "keldra-bridge-fuzz-XXXXXX").string();
  keldra::fuzz::check(::mkdtemp(name.data()) != nullptr, "mkdtemp");
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  static fuzz::BridgeVault vault(temp_folder());
  static VaultStateBridge bridge(vault.state);
  // The pairing window stays closed: an associate request is refused
  // without writing the vault.
  static Pairing pairing;
  static BridgeContext context{bridge, pairing, [] { return vault.path; }, [] {}};

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SecretString reply = handle_bridge_message(context, text);
  auto parsed = json::parse(reply.view());
  fuzz::check(parsed.has_value() && parsed->if_object() != nullptr, "reply is no JSON object");
  const json::Value* ok = parsed->if_object()->find("ok");
  fuzz::check(ok != nullptr && ok->if_bool() != nullptr, "reply without its ok flag");
  return 0;
}
