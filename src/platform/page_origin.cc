/*
 * Decides whether a URI belongs to the app origin: the origin text is matched without case as a
 * prefix, then the character after it must end the origin.
 */
#include "platform/page_origin.h"

#include <cctype>

namespace keldra {

namespace {

bool equal_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (uri.size() < origin.size() || !equal_no_case(uri.substr(0, origin.size()), origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace keldra
