// Serves the command layer over HTTP on 127.0.0.1 for end-to-end tests:
//
//   POST /invoke/<command>   body: the JSON arguments object
//       200 and the command's JSON value, or 400 and the rejection text as a
//       JSON string ("e.locked", "invalid args …", "Command x not found").
//   POST /test/dialogs       body: a JSON array of answers for the next file
//       and folder dialogs, in order: a path, or null for a cancelled dialog.
//   GET  /test/dialogs       {"shown":[kinds…],"pending":n}
//   GET  /test/clipboard     {"text":…,"scheduled_clears":n}
//   POST /test/quit
//
// The real stores work in the given data folder; the desktop services are
// in-memory stand-ins. Prints the port it listens on, then serves.
//
//   keldra_test_host --data-home DIR [--port N] [--update-endpoint URL]

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/http_server.h"
#include "json/value.h"
#include "json/writer.h"
#include "lib/app_dirs.h"
#include "lib/commands.h"
#include "lib/commands_layer.h"
#include "lib/dispatch.h"
#include "lib/services.h"

namespace keldra::test {
namespace {

// Quotes and escapes text as a JSON string literal; used for the rejection texts sent with 400.
std::string json_string(std::string_view text) {
  std::string out;
  json::PlainWriter w(out);
  w.string(text);
  return out;
}

// Dialog answers queued by the test; a dialog with nothing queued fails, so
// an unexpected dialog shows.
class ScriptedDialogs : public DialogService {
 public:
  // Answers are consumed first in, first out, one per dialog shown.
  void queue(std::optional<std::filesystem::path> answer) {
    std::lock_guard l(mu_);
    answers_.push_back(std::move(answer));
  }
  // Builds {"shown":[…],"pending":n} under the lock, so the list and the count are consistent with
  // each other.
  std::string report() {
    std::lock_guard l(mu_);
    std::string out;
    json::PlainWriter w(out);
    w.begin_object();
    w.key("shown");
    w.begin_array();
    for (const std::string& s : shown_) w.string(s);
    w.end_array();
    w.member("pending", static_cast<std::uint64_t>(answers_.size()));
    w.end_object();
    return out;
  }

  std::expected<std::optional<std::filesystem::path>, ServiceError> pick_folder() override { return next("folder"); }
  std::expected<std::optional<std::filesystem::path>, ServiceError> open_file(const FileFilter& filter) override {
    // Only the filter's name goes into the recorded kind, not its extensions.
    return next("open " + filter.name);
  }
  std::expected<std::optional<std::filesystem::path>, ServiceError> save_file(const FileFilter& filter,
                                                                              std::string_view suggested) override {
    return next("save " + filter.name + " " + std::string(suggested));
  }

 private:
  // The kind is recorded before checking the queue, so a dialog that fails because nothing was
  // queued still appears in the report.
  std::expected<std::optional<std::filesystem::path>, ServiceError> next(std::string kind) {
    std::lock_guard l(mu_);
    shown_.push_back(std::move(kind));
    if (answers_.empty()) return std::unexpected(ServiceError::Unavailable);
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  std::mutex mu_;
  std::deque<std::optional<std::filesystem::path>> answers_;
  std::vector<std::string> shown_;
};

// Clipboard, start at login, tray and window kept in memory.
class MemoryDesktop : public ClipboardService, public AutostartService, public TrayService, public WindowService {
 public:
  // The second argument is ignored; only the text is kept.
  std::expected<void, ServiceError> write_text(std::string_view text, bool) override {
    std::lock_guard l(mu_);
    clipboard_ = std::string(text);
    return {};
  }
  // Clearing stores an empty string, so after a clear the text is "" rather than an empty
  // optional.
  std::expected<void, ServiceError> clear() override { return write_text("", false); }
  // Only counts the request; the stored text is left as it is.
  void schedule_clear() override {
    std::lock_guard l(mu_);
    ++scheduled_clears_;
  }
  std::expected<bool, ServiceError> is_enabled() override {
    std::lock_guard l(mu_);
    return autostart_;
  }
  std::expected<void, ServiceError> enable() override { return set_autostart(true); }
  std::expected<void, ServiceError> disable() override { return set_autostart(false); }
  // Tray and window calls have no effect here.
  void set_labels(std::string_view, std::string_view) override {}
  std::expected<void, ServiceError> set_level_icon(std::string_view, std::string_view) override { return {}; }
  void show() override {}

  std::string report() {
    std::lock_guard l(mu_);
    std::string out;
    json::PlainWriter w(out);
    w.begin_object();
    w.member("text", clipboard_);
    w.member("scheduled_clears", scheduled_clears_);
    w.end_object();
    return out;
  }

 private:
  std::expected<void, ServiceError> set_autostart(bool on) {
    std::lock_guard l(mu_);
    autostart_ = on;
    return {};
  }
  std::mutex mu_;
  std::optional<std::string> clipboard_;
  std::uint64_t scheduled_clears_ = 0;
  bool autostart_ = false;
};

struct Options {
  std::filesystem::path data_home;
  std::uint16_t port = 0;
  std::optional<std::string> update_endpoint;
};

// Flags are read in flag-value pairs, and an unknown flag rejects the whole command line. A
// repeated flag keeps its last value. atoi turns a non-number for --port into 0, meaning any free
// port.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--data-home") {
      o.data_home = argv[i + 1];
    } else if (flag == "--port") {
      o.port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    } else if (flag == "--update-endpoint") {
      o.update_endpoint = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  // An even argc means a flag is missing its value. For example, "prog --data-home D --port" has
  // argc 4 and is rejected.
  if (o.data_home.empty() || argc % 2 == 0) return std::nullopt;
  return o;
}

class TestHost {
 public:
  // Members are built in declaration order, so dialogs_ and desktop_ exist before layer_ receives
  // pointers to them. desktop_ fills four of the service slots.
  explicit TestHost(const Options& o)
      : dirs_(o.data_home),
        data_(o.data_home / kAppIdentifier),
        layer_(Services{&desktop_, &desktop_, &dialogs_, &desktop_, &desktop_, data_}, dirs_) {
    std::filesystem::create_directories(data_);
    if (o.update_endpoint) layer_.app().updater.endpoint = *o.update_endpoint;
  }

  // Routes match exactly on method and path, with the query already removed by the server.
  // Anything else gets 404 as plain text.
  HttpResponse handle(const HttpRequest& r, HttpServer& server) {
    constexpr std::string_view kInvoke = "/invoke/";
    if (r.method == "POST" && r.path.starts_with(kInvoke)) return invoke(r.path.substr(kInvoke.size()), r.body);
    if (r.method == "POST" && r.path == "/test/dialogs") return queue_dialogs(r.body);
    if (r.method == "GET" && r.path == "/test/dialogs") return {200, "application/json", dialogs_.report()};
    if (r.method == "GET" && r.path == "/test/clipboard") return {200, "application/json", desktop_.report()};
    if (r.method == "POST" && r.path == "/test/quit") {
      // stop only ends the accept loop; this reply is still written by the connection thread.
      server.stop();
      return {200, "application/json", "null"};
    }
    return {404, "text/plain", "no such route\n"};
  }

 private:
  // The promise is held by a shared_ptr because the responder that fulfils it is moved into the
  // request and may outlive this call. answer.get() blocks this connection's thread until the
  // responder runs.
  HttpResponse invoke(std::string name, const std::string& body) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = done->get_future();
    Responder responder([done](bool ok, SecretString payload) { done->set_value({ok, std::string(payload.view())}); });
    // The name is copied because the original is moved into the request, and the copy is needed
    // for the not-found text.
    const std::string sent = name;
    if (!dispatch_command(CommandRequest{std::move(name), CommandArgs::json(body), &layer_.app(), &desktop_,
                                         std::move(responder)})) {
      return {400, "application/json", json_string(command_not_found_text(sent))};
    }
    auto [ok, payload] = answer.get();
    if (ok) return {200, "application/json", std::move(payload)};
    return {400, "application/json", json_string(payload)};
  }

  // Answers are queued one by one, so a bad element gives 400 but leaves the earlier ones queued.
  // For example, [null,"/a",3] queues two answers and then fails.
  HttpResponse queue_dialogs(const std::string& body) {
    auto v = json::parse(body);
    json::Array* answers = v ? v->if_array() : nullptr;
    if (answers == nullptr) return {400, "text/plain", "expected a JSON array of paths and nulls\n"};
    for (json::Value& a : *answers) {
      if (a.is_null()) {
        dialogs_.queue(std::nullopt);
      } else if (const SecretString* s = a.if_string()) {
        dialogs_.queue(std::filesystem::path(std::string(s->view())));
      } else {
        return {400, "text/plain", "expected a JSON array of paths and nulls\n"};
      }
    }
    return {200, "application/json", "null"};
  }

  FixedAppDirs dirs_;
  std::filesystem::path data_;
  ScriptedDialogs dialogs_;
  MemoryDesktop desktop_;
  CommandLayer layer_;
};

}  // namespace
}  // namespace keldra::test

int main(int argc, char** argv) {
  using namespace keldra::test;
  const auto options = parse_options(argc, argv);
  if (!options) {
    // Exit status 2 means bad arguments, and 1 means the socket could not be set up.
    std::fprintf(stderr, "usage: %s --data-home DIR [--port N] [--update-endpoint URL]\n", argv[0]);
    return 2;
  }
  auto server = HttpServer::listen_loopback(options->port);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().c_str());
    return 1;
  }
  static TestHost host(*options);  // outlives the detached connection threads
  // The port is printed alone on stdout and flushed, so the launching test can read it before
  // sending requests.
  std::printf("%u\n", static_cast<unsigned>(server->port()));
  std::fflush(stdout);
  // serve blocks here until /test/quit calls stop.
  server->serve([&](const HttpRequest& r) { return host.handle(r, *server); });
  // Connection threads may still be answering: leave without destructors.
  std::fflush(nullptr);
  // _Exit skips static destructors, so host stays alive for threads that are still running.
  std::_Exit(0);
}
