// The decrypted vault content: entries, groups, favourites and browser links.
#include "fuzz_support.h"
#include "vault/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  auto parsed = parse_vault_data(fuzz::input(data, size));
  if (!parsed) {
    fuzz::check(parsed.error().offset <= size, "error offset past the end");
    (void)parsed.error().message();
    return 0;
  }
  // Whatever reads must write, and the written content must read back to
  // the same records: a vault that opens must also save and reopen.
  auto written = write_vault_data(*parsed);
  fuzz::check(written.has_value(), "parsed content does not write");
  auto again = parse_vault_data(written->bytes());
  fuzz::check(again.has_value(), "written content does not parse");
  auto rewritten = write_vault_data(*again);
  fuzz::check(rewritten.has_value() && *rewritten == *written, "content changes on a second save");
  for (const Entry& e : parsed->entries) fuzz::check(!entry_json(e).empty(), "entry does not write alone");
  drop_vault_data(*parsed);
  return 0;
}
