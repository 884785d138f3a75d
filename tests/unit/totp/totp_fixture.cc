/*
 * Builds test fixtures: make_store fills a fresh 32-byte data key with random bytes, wraps it
 * under the password at kCheapCost, and records that same cost in the store's KDF fields so saving
 * and reopening use it, while lines_of splits text at newlines.
 */
#include "totp_fixture.h"

#include <gtest/gtest.h>

#include "base/env.h"

namespace keldra::test {

TotpUnlocked make_store(std::string_view password, std::vector<TotpEntry> entries) {
  TotpUnlocked store;
  store.data_key = SecretBytes(32);
  EXPECT_TRUE(random_fill(store.data_key.span()));
  auto wrap = wrap_key(as_bytes(password), kCheapCost, store.data_key.span());
  EXPECT_TRUE(wrap);
  if (wrap) store.pw_wrap = std::move(*wrap);
  store.entries = std::move(entries);
  store.kdf_mem_kib = kCheapCost.mem_kib;
  store.kdf_iterations = kCheapCost.iterations;
  store.kdf_parallelism = kCheapCost.parallelism;
  return store;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    // Text ending in "\n" yields a final empty line: "a\n" gives {"a", ""}, and empty text gives
    // {""}.
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

}  // namespace keldra::test
