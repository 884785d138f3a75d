/*
 * Performs one HTTPS GET with libcurl and offers two URL helpers built on curl's URL parser.
 * http_get checks the URL, sets up a fresh handle from HttpOptions, and streams the body through
 * on_data into the response, where a Sink holds the size cap. curl's global setup runs once,
 * before the first handle is made. Any HTTP status comes back as a response; only URL, transfer
 * and size failures become an HttpError.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace keldra {
namespace {

// Per-transfer state shared with on_data; too_large lets http_get tell a cap overrun apart from
// other write errors.
struct Sink {
  std::vector<std::uint8_t>* body;
  std::uint64_t max;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // Written as a subtraction so that size plus n cannot overflow. With max 1048576 and 1048000
  // bytes already held, a 1000-byte chunk fails because 1000 > 576.
  if (n > sink->max - sink->body->size()) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

void global_init() {
  static std::once_flag once;
  // Runs once per process, even when several threads start requests together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// One part of an absolute URL (`flags` as curl_url_get takes them);
// nullopt when the URL does not parse or lacks that part.
std::optional<std::string> url_part(std::string_view url, CURLUPart part, unsigned flags = 0) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // curl_url_set needs a NUL-terminated string, which a string_view does not promise.
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* value = nullptr;
  if (curl_url_get(u.get(), part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

bool is_valid_url(std::string_view url) {
  auto host = url_part(url, CURLUPART_HOST);
  return host && !host->empty();
}

std::string url_file_name(std::string_view url) {
  auto path = url_part(url, CURLUPART_PATH, CURLU_URLDECODE);
  return path ? path->substr(path->rfind('/') + 1) : std::string();
}

std::expected<HttpResponse, HttpError> http_get(std::string_view url, const HttpOptions& options) {
  if (!is_https(url) || !is_valid_url(url)) return std::unexpected(HttpError::BadUrl);
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpError::Transfer);

  HttpResponse response;
  Sink sink{&response.body, options.max_body};
  std::string url_text(url);
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (!options.accept.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
    if (!headers) return std::unexpected(HttpError::Transfer);
  }

  CURL* c = curl.get();
  // If any option fails, the request ends as Transfer before connecting. The two protocol lists
  // keep redirects on https as well. MAXFILESIZE rejects a body whose announced size is too big,
  // while on_data catches one that arrives without a size. NOSIGNAL keeps curl's timeouts from
  // using signals in a threaded process.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url_text.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_s) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  // CAPATH is cleared so that only the given file's certificates are used to check the server.
  if (ok && !options.ca_file.empty()) {
    ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!ok) return std::unexpected(HttpError::Transfer);

  CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because an overrun in on_data shows up as a write error.
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(HttpError::TooLarge);
  if (rc != CURLE_OK) return std::unexpected(HttpError::Transfer);
  // Any status, 404 included, is left for the caller to judge.
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status) != CURLE_OK) {
    return std::unexpected(HttpError::Transfer);
  }
  return response;
}

}  // namespace keldra
