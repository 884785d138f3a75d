// The authenticator file (both versions) and its sealed payload.
#include "fuzz_support.h"
#include "totp/entry.h"
#include "totp/file.h"

namespace {

void payload(std::span<const std::uint8_t> bytes) {
  using namespace keldra;
  auto data = deserialize_totp_data(bytes);
  if (!data) return;
  // Entries that read write back to the same text, and every one of them
  // lists and shows a code (dashes for a secret that does not decode).
  auto written = serialize_totp_data(data->entries);
  fuzz::check(written.has_value(), "parsed payload does not write");
  auto again = deserialize_totp_data(written->bytes());
  fuzz::check(again.has_value(), "written payload does not parse");
  auto rewritten = serialize_totp_data(again->entries);
  fuzz::check(rewritten && *rewritten == *written, "payload changes on a second save");
  fuzz::check(totp_list_rows(data->entries).size() == data->entries.size(), "a list row is missing");
  const auto codes = totp_code_rows(data->entries, 1'700'000'000);
  fuzz::check(codes.size() == data->entries.size(), "a code row is missing");
  for (const TotpCode& c : codes) fuzz::check(c.remaining >= 1 && c.remaining <= c.period, "remaining off its step");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const auto bytes = fuzz::input(data, size);
  (void)read_totp_version(bytes);
  (void)deserialize_totp_file_v1(bytes);
  if (auto file = deserialize_totp_file_v2(bytes)) {
    auto written = serialize_totp_file_v2(*file);
    fuzz::check(written.has_value(), "parsed file does not write");
    auto again = deserialize_totp_file_v2(as_bytes(*written));
    fuzz::check(again.has_value(), "written file does not parse");
    auto rewritten = serialize_totp_file_v2(*again);
    fuzz::check(rewritten && *rewritten == *written, "file changes on a second save");
    SecretBytes key{std::span<const std::uint8_t>(fuzz::kSeedKey)};
    (void)open_totp_file(*file, std::move(key));
  }
  payload(bytes);
  return 0;
}
