// Base64 as the file readers decode it: the table-driven codec must accept
// exactly what libsodium's strict decoder accepts, with the same bytes, and
// what decodes must be the canonical text of those bytes.
#include <sodium.h>

#include <string>
#include <string_view>

#include "base/codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = base64_decode(text);
  // libsodium's decoder takes any byte past ASCII for "/".
  bool ascii = text.size() % 4 == 0;
  for (const char c : text) ascii &= (static_cast<unsigned char>(c) & 0x80) == 0;
  std::string reference(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  const bool strict = ascii &&
                      sodium_base642bin(reinterpret_cast<unsigned char*>(reference.data()), reference.size(),
                                        text.data(), text.size(), nullptr, &len, &end,
                                        sodium_base64_VARIANT_ORIGINAL) == 0 &&
                      end == text.data() + text.size();
  fuzz::check(strict == decoded.has_value(), "the decoder and libsodium's disagree on what is Base64");
  if (decoded) {
    reference.resize(len);
    fuzz::check(as_text(decoded->span()) == reference, "the decoder and libsodium's give different bytes");
    fuzz::check(base64_encode(decoded->span()) == text, "decoded text is not the canonical encoding");
  }
  (void)base64url_decode(text);
  return 0;
}
