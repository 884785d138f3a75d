// The arguments of a page command: the JSON object the page sends, read key
// by key as the handlers ask, with every argument record and list. What a
// refusal says goes back to the page as text, so it must be UTF-8.
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "fuzz_support.h"
#include "lib/args.h"
#include "lib/commands.h"
#include "lib/dispatch.h"
#include "vault/generator.h"

namespace {

template <class T>
void refusal_is_text(const std::expected<T, std::string>& r) {
  if (!r) keldra::fuzz::check(keldra::is_valid_utf8(r.error()), "a refusal that is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)find_command(text);

  CommandArgs args = CommandArgs::json(text);
  ArgReader reader("fuzz_command", args);
  refusal_is_text(reader.text("id"));
  refusal_is_text(reader.flag("withRecovery"));
  refusal_is_text(reader.i64("now"));
  refusal_is_text(reader.value("entry", read_entry_input));
  refusal_is_text(reader.value("field", read_custom_field));
  refusal_is_text(reader.value("order", read_entry_order_list));
  refusal_is_text(reader.value("input", read_totp_input));
  refusal_is_text(reader.value("names", read_text_list));
  // The generator takes its options straight from the page.
  auto password = reader.value("options", read_password_options);
  refusal_is_text(password);
  if (password) (void)generate_password(*password);
  auto passphrase = reader.value("passphrase", read_passphrase_options);
  refusal_is_text(passphrase);
  if (passphrase) (void)generate_passphrase(*passphrase);
  return 0;
}
