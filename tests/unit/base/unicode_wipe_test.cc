// The Unicode working copies of a lower-cased text must not stay in freed
// memory: the text may be an entry's address.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/secret.h"
#include "base/unicode.h"
#include "support/freed_memory.h"

namespace keldra {
namespace {

TEST(LowerCaseSecrets, WorkingCopiesAreWiped) {
  // The UTF-16 form of "qzxmark", as the working copies hold it; already
  // lower case, so the input and the lower-cased copy both carry it.
  constexpr std::u16string_view kMarker = u"qzxmark";
  const std::string_view marker(reinterpret_cast<const char*>(kMarker.data()), kMarker.size() * 2);
  test::FreedMemoryWatch watch(marker);
  std::string lowered = to_lower_full("https://\xC3\x89T\xC3\x89-qzxmark.example/");
  EXPECT_EQ(lowered, "https://\xC3\xA9t\xC3\xA9-qzxmark.example/");
  wipe_string(lowered);
  EXPECT_EQ(watch.hits(), 0);
}

}  // namespace
}  // namespace keldra
