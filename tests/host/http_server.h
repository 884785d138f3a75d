#pragma once

// A small HTTP/1.1 server on the loopback address for test tools: one
// request per connection, each connection on a thread of its own.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace keldra::test {

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Binds 127.0.0.1:port (0: any free port).
  static std::expected<HttpServer, std::string> listen_loopback(std::uint16_t port);

  HttpServer(HttpServer&& other) noexcept;
  HttpServer& operator=(HttpServer&&) = delete;
  ~HttpServer();

  std::uint16_t port() const noexcept { return port_; }

  // Serves until stop(); returns once the listening socket is closed.
  void serve(const Handler& handler);
  // Callable from a handler: no new connection is taken after it.
  void stop() noexcept;

 private:
  HttpServer(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace keldra::test
