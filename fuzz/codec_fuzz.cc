// Base64 as the file readers decode it: the table-driven decoder for
// ciphertexts must accept exactly what the strict decoder accepts, with the
// same bytes, and what decodes must be the canonical text of those bytes.
#include <string>
#include <string_view>

#include "base/codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = base64_decode(text);
  const auto table = base64_decode_public(text);
  fuzz::check(strict.has_value() == table.has_value(), "the two decoders disagree on what is Base64");
  if (strict) {
    fuzz::check(strict->view() == std::basic_string_view<std::uint8_t>(table->data(), table->size()),
                "the two decoders give different bytes");
    fuzz::check(base64_encode(strict->span()) == text, "decoded text is not the canonical encoding");
    std::string appended = "x";
    base64_append_public(appended, strict->span());
    fuzz::check(std::string_view(appended).substr(1) == text, "the table encoder differs");
  }
  (void)base64url_decode(text);
  return 0;
}
