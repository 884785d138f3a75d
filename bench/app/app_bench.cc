// Start-up and memory of the desktop program beside a minimal WebKitGTK page
// host (same toolkit, an empty page that sends one message).
//
//   app_bench            measures both (under its own Xvfb and session bus
//                        when no display is set) and prints the ratios
//   app_bench keldra     the desktop program, reporting its first answered
//                        command call on stdout
//   app_bench minimal    the minimal host, reporting its page's first message
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_main.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSettleMs = 3000;

long long now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000LL + ts.tv_nsec / 1000;
}

void report_ready() {
  std::printf("ready %lld\n", now_us());
  std::fflush(stdout);
}

int run_keldra(char* argv0) {
  keldra::AppSeams seams;
  seams.observe_dispatcher = [](keldra::CommandHandler inner) {
    static std::atomic<bool> reported{false};
    return keldra::CommandHandler([inner](std::string name, keldra::SecretString args, keldra::CommandReply reply) {
      inner(std::move(name), std::move(args), [reply](bool ok, keldra::SecretString payload) {
        reply(ok, std::move(payload));
        if (!reported.exchange(true)) report_ready();
      });
    });
  };
  char* args[] = {argv0, nullptr};
  return keldra::app_main(1, args, seams);
}

void minimal_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { report_ready(); }

int run_minimal() {
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::m", G_CALLBACK(minimal_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "m");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><body><script>window.webkit.messageHandlers.m.postMessage('x')</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Proportional set size of a process and all its descendants, in KiB.
long pss_tree_kib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  long total = 0;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value >> unit;
        total += value;
        break;
      }
      std::getline(rollup, unit);
    }
  }
  return total;
}

struct Sample {
  double startup_ms = 0;
  long pss_kib = 0;
};

bool measure(const char* self, const char* mode, const std::filesystem::path& home, Sample& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const long long start = now_us();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus under Xvfb
    execl(self, self, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  long long ready = 0;
  char word[16];
  const bool ok = std::fscanf(in, "%15s %lld", word, &ready) == 2;
  std::fclose(in);
  if (ok) {
    out.startup_ms = (ready - start) / 1000.0;
    usleep(kSettleMs * 1000);
    out.pss_kib = pss_tree_kib(pid);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ok;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run_driver(const char* self) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("keldra-bench-" + std::to_string(getpid()));
  std::vector<double> start[2];
  std::vector<long> pss[2];
  const char* modes[2] = {"keldra", "minimal"};
  for (int run = 0; run < kRuns; ++run) {
    for (int m = 0; m < 2; ++m) {
      Sample s;
      if (!measure(self, modes[m], home / std::to_string(run), s)) {
        std::fprintf(stderr, "%s did not report a first call\n", modes[m]);
        return 1;
      }
      start[m].push_back(s.startup_ms);
      pss[m].push_back(s.pss_kib);
    }
  }
  std::filesystem::remove_all(home);
  const double s0 = median(start[0]), s1 = median(start[1]);
  const long p0 = median(pss[0]), p1 = median(pss[1]);
  std::printf("median of %d runs            keldra    minimal host   ratio (target)\n", kRuns);
  std::printf("start-up to first call (ms)  %8.1f  %8.1f       %.2f  (<= 1.30)\n", s0, s1, s0 / s1);
  std::printf("PSS with web processes (MiB) %8.1f  %8.1f       %.2f  (<= 1.20)\n", p0 / 1024.0, p1 / 1024.0,
              static_cast<double>(p0) / p1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keldra") return run_keldra(argv[0]);
  if (mode == "minimal") return run_minimal();
  if (std::getenv("DISPLAY") == nullptr && std::getenv("KELDRA_BENCH_WRAPPED") == nullptr) {
    setenv("KELDRA_BENCH_WRAPPED", "1", 1);
    execlp("dbus-run-session", "dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", argv[0],
           static_cast<char*>(nullptr));
    std::perror("dbus-run-session");
    return 1;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return run_driver(self);
}
