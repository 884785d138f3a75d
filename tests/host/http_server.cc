#include "host/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace keldra::test {
namespace {

// kMaxHead limits the bytes buffered while looking for the blank line that ends the head, and
// kMaxBody limits Content-Length; exceeding either gives 413.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 32 * 1024 * 1024;

// send may write only part of the data, so the loop keeps going until all of it is out.
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A failed or zero-byte send
// returns false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' is decoded only when two hex digits follow it, so "a%2Fb" becomes "a/b" while "%zz" and a
// trailing "%4" stay literal. A '+' is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Status codes not listed here get the phrase "Error".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

// Reads one request; nothing on a malformed or oversized one.
std::expected<HttpRequest, int> read_request(int fd) {
  std::string data;
  char buf[8192];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A peer that closes, or an error before the head is complete, gives 400.
    if (n <= 0) return std::unexpected(400);
    data.append(buf, static_cast<std::size_t>(n));
    head_end = data.find("\r\n\r\n");
    // The size cap applies only while no blank line has been found yet, so body bytes that arrive
    // with a complete head do not count against it.
    if (head_end == std::string::npos && data.size() > kMaxHead) return std::unexpected(413);
  }
  HttpRequest request;
  const std::string head = data.substr(0, head_end);
  const std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  // For "GET /x?a=1 HTTP/1.1", sp1 is 3 and sp2 is 6, which gives the method "GET" and the target
  // "/x?a=1".
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::unexpected(400);
  request.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is cut off before decoding, so an encoded "%3F" stays in the path as '?'.
  if (const std::size_t q = target.find('?'); q != std::string::npos) target.resize(q);
  request.path = percent_decode(target);

  std::size_t length = 0;
  // The header lines begin after the request line's CRLF.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string header = head.substr(pos, end - pos);
    pos = end + 2;
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::string name = header.substr(0, colon);
    // Header names are lower-cased, so "Content-Length" matches in any case. If the header appears
    // more than once, the last value wins.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") {
      try {
        // stoul skips leading spaces and throws on text that is not a number, which gives 400.
        length = std::stoul(header.substr(colon + 1));
      } catch (...) {
        return std::unexpected(400);
      }
      if (length > kMaxBody) return std::unexpected(413);
    }
  }
  // Bytes already read past the blank line are the start of the body. Without Content-Length,
  // length stays 0 and the body ends up empty.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(400);
    request.body.append(buf, static_cast<std::size_t>(n));
  }
  // Bytes received beyond Content-Length are dropped.
  request.body.resize(length);
  return request;
}

// Every reply closes the connection, matching one request per connection. The body is sent only if
// the head went out, and send failures are otherwise ignored.
void answer(int fd, const HttpResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  head += "Content-Type: " + response.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (send_all(fd, head)) send_all(fd, response.body);
}

}  // namespace

std::expected<HttpServer, std::string> HttpServer::listen_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel chose when port is 0. On any failure the socket is
  // closed before returning the error.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string text = std::string("bind: ") + std::strerror(errno);
    ::close(fd);
    return std::unexpected(text);
  }
  return HttpServer(fd, ntohs(addr.sin_port));
}

// The moved-from object gets fd_ -1, so only one destructor closes the socket. stopping_ is not
// carried over and starts false.
HttpServer::HttpServer(HttpServer&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }

HttpServer::~HttpServer() {
  if (fd_ >= 0) ::close(fd_);
}

// The flag is set before the shutdown, so the accept that the shutdown wakes sees it and serve
// returns.
void HttpServer::stop() noexcept {
  stopping_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
}

void HttpServer::serve(const Handler& handler) {
  while (!stopping_) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Interrupted or aborted accepts are retried. Any other error, including the one after
      // stop's shutdown, ends serve.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::thread([client, &handler] {
      auto request = read_request(client);
      HttpResponse response;
      if (request) {
        response = handler(*request);
      } else {
        // A failed read replies with that status code, the default JSON content type and an empty
        // body.
        response.status = request.error();
      }
      answer(client, response);
      ::close(client);
    }).detach();
  }
}

}  // namespace keldra::test
