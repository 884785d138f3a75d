#pragma once

#include <string_view>

#include "base/secret.h"

namespace keldra {

// The host of an address as the browser bridge matches it: white space
// trimmed, scheme, path, query, fragment, user info and port cut off,
// trailing dots removed, lower-cased, one leading "www." dropped. A
// bracketed IPv6 literal keeps its brackets ("[::1]"); one left unclosed
// gives "". Never fails; may be empty. Held as a secret since it is cut
// from an entry's text.
SecretString url_host(std::string_view address);

// An entry fits a page when their hosts are equal or the page's host lies
// below the entry's ("login.shop.a" under "shop.a"). Empty hosts never fit.
bool host_matches(std::string_view page_address, std::string_view entry_url);

// Compares two link secrets without an early exit on the first difference.
// Secrets of different lengths are unequal without being compared.
bool secrets_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace keldra
