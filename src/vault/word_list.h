#pragma once

#include <string_view>

namespace keldra {

// The passphrase words: 7,772 lower-case words of 3 to 9 letters a-z, in
// ascending byte order, each followed by one line feed (62,111 bytes).
std::string_view word_list() noexcept;

}  // namespace keldra
