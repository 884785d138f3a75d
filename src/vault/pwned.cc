/*
 * Asks a breached-password range service how often a password occurs, sending only the start of
 * its hash. pwned_count hashes the password with SHA-1 into 40 upper-case hex digits. It sends the
 * first 5 through fetch_range and looks for the other 35 in the answer with count_in_range_body.
 * fetch_range runs one curl transfer whose header and body callbacks share an Exchange: on_header
 * tracks whether the last head seen ends the redirect chain, and on_body caps the gathered body at
 * kRangeBodyLimit. pwned_entries repeats this for each candidate in turn and stops at the first
 * error.
 */
#include "vault/pwned.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <memory>
#include <mutex>

#include "base/unicode.h"
#include "base/wipe.h"

namespace keldra {
namespace {

// 5 plus 35 gives the 40 hex digits of a SHA-1 digest.
constexpr std::size_t kPrefixLength = 5;
constexpr std::size_t kSuffixLength = 35;

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init must run once before any handle is made; call_once keeps that true across
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// What came back, gathered by the callbacks.
struct Exchange {
  CURL* curl = nullptr;
  std::string body;
  bool too_long = false;
  bool final_head = false;  // the head of the answer that is not followed further
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  // A status line starts a new head, for example after a redirect or a 1xx, so the flag is cleared
  // until that head ends.
  if (line.starts_with("HTTP/")) {
    ex->final_head = false;
  } else if (line == "\r\n" || line == "\n") {
    // At a head's closing blank line curl reports that head's status. 200 and 404 set the flag;
    // 100 and 302 clear it, since another head follows.
    long status = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    // Interim and redirect heads are followed by another one.
    ex->final_head = status >= 200 && (status < 300 || status >= 400);
  }
  // Returning anything other than size * n would abort the transfer.
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  // Comparing with the room left cannot overflow, because the body never grows past the limit.
  // With body at limit minus 100, a 200-byte chunk stops the transfer.
  if (len > kRangeBodyLimit - ex->body.size()) {
    ex->too_long = true;
    return 0;  // stops the transfer
  }
  ex->body.append(data, len);
  return len;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A signed decimal: optional "+" or "-", then digits only, within int64.
std::int64_t parse_count(std::string_view s) {
  // from_chars takes '-' but not '+', so the plus is stripped here; "+-5" and a lone "+" give 0
  // rather than -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '-') return 0;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Trailing text ("12x"), an overflowing number or an empty string all give 0.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return value;
}

std::expected<std::string, PwnedError> fetch_range(std::string_view prefix, const RangeApi& api) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(PwnedError::Failed);
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Add-Padding: true"));
  if (!headers) return std::unexpected(PwnedError::Failed);

  Exchange ex;
  ex.curl = curl.get();
  // The prefix is 5 hex digits, so the request goes to base_url plus "/range/ABCDE" style paths.
  const std::string url = api.base_url + "/range/" + std::string(prefix);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // https only, for the first request and for every redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(api.timeout_ms));
  // Keeps curl from using signals for timeouts, which matters in threaded programs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!api.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, api.ca_file.c_str());
    // Clearing the directory means only the given file's certificates are trusted.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Only a 200 is an answer: a 204 or an unfollowed 3xx has no list in it,
  // and reading it as one would report a breached password as safe.
  if (!ex.final_head || status != 200) return std::unexpected(PwnedError::Failed);
  if (rc != CURLE_OK) return std::unexpected(PwnedError::Unreadable);
  return std::move(ex.body);
}

}  // namespace

std::string pwned_error_code(PwnedError e) {
  // Any value other than Failed maps to the unreadable code.
  return e == PwnedError::Failed ? "e.hibpFailed" : "e.hibpUnreadable";
}

SecretString password_hash_text(std::string_view password) {
  std::array<unsigned char, 20> digest{};
  unsigned int len = 0;
  SecretString text;
  // On digest failure the text stays empty, which the length check in pwned_count turns into
  // Failed.
  if (EVP_Digest(password.data(), password.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  text.reserve(2 * digest.size());
  for (unsigned char b : digest) {
    // High nibble first, so byte 0xA7 writes "A7".
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0xF]);
  }
  // The digest is derived from the password, so it is wiped.
  secure_wipe(digest.data(), digest.size());
  return text;
}

std::int64_t count_in_range_body(std::string_view body, std::string_view suffix) {
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    // The last line may lack '\n'; a trailing '\r' is cut so CRLF answers match too.
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Only a colon at index 35 can match; the first such line wins.
    if (colon != kSuffixLength || !ascii_iequal(line.substr(0, colon), suffix)) continue;
    return parse_count(trim_white_space(line.substr(colon + 1)));
  }
  return 0;
}

std::expected<std::int64_t, PwnedError> pwned_count(std::string_view password, const RangeApi& api) {
  const SecretString hash = password_hash_text(password);
  // A failed digest (empty text) ends here without a request.
  if (hash.size() != kPrefixLength + kSuffixLength) return std::unexpected(PwnedError::Failed);
  auto body = fetch_range(hash.view().substr(0, kPrefixLength), api);
  if (!body) return std::unexpected(body.error());
  return count_in_range_body(utf8_lossy(*body), hash.view().substr(kPrefixLength));
}

std::expected<std::vector<PwnedEntry>, PwnedError> pwned_entries(std::vector<CheckCandidate> candidates,
                                                                 const RangeApi& api) {
  std::vector<PwnedEntry> out;
  for (CheckCandidate& c : candidates) {
    // Empty passwords are skipped without a request and get no output row.
    if (c.password.empty()) continue;
    auto count = pwned_count(c.password.view(), api);
    // Dropped before the error check, so a failed lookup still wipes this password.
    drop_secret_string(c.password);
    if (!count) return std::unexpected(count.error());
    // A count of 0 still yields an entry, so every looked-up candidate appears in the result.
    out.push_back(PwnedEntry{c.id, c.name, *count});
  }
  return out;
}

}  // namespace keldra
