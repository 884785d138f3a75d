#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace keldra {

// A blocking HTTPS GET for the updater: https only, redirects followed only to
// https (at most 5), the server checked against the system certificate store
// (or the one CA file given), a connect timeout, an abort when the transfer
// stalls, a deadline for the whole transfer, and the body capped.
struct HttpOptions {
  std::string accept;               // the Accept header
  std::string user_agent;
  std::string ca_file;              // "" = the system store
  std::uint64_t max_body = 1 << 20; // a longer body fails the request
  long connect_timeout_s = 15;
  // Abort when fewer than low_speed_bytes per second arrive for
  // low_speed_time_s seconds in a row.
  long low_speed_bytes = 64;
  long low_speed_time_s = 30;
  // The whole request, redirects included: a server that keeps trickling
  // just above the low-speed limit is still cut off here.
  long timeout_s = 60;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

enum class HttpError : std::uint8_t {
  BadUrl,    // not an https URL
  Transfer,  // connection, TLS, redirect, timeout, stall or deadline
  TooLarge,  // the body went past max_body
};

std::expected<HttpResponse, HttpError> http_get(std::string_view url, const HttpOptions& options);

// True when `url` parses as an absolute URL with a host.
bool is_valid_url(std::string_view url);

// The last segment of the URL's path, percent-decoded ("" when the path
// ends in "/" or the URL does not parse).
std::string url_file_name(std::string_view url);

}  // namespace keldra
