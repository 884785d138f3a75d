// Start-up and memory of the desktop program beside a minimal WebKitGTK page
// host (same toolkit, a static page showing an equivalent input screen), and
// the round trip of a page call beside a bare message round trip of the same
// engine.
//
//   app_bench            measures both programs in interleaved rounds, with
//                        the engine's compositing on and off, under its own
//                        Xvfb and session bus when no display is set
//   app_bench keldra     the desktop program, reporting its first usable screen
//   app_bench minimal    the minimal host, reporting its first usable screen
//   app_bench calls      the desktop program, timing page calls once its
//                        screen is ready
//   app_bench page-calls the page call round trip alone, without the
//                        start-up rounds
//
// "First usable screen": an access screen shown with its input fields and
// painted. Both programs are watched the same way: when their page commits,
// a probe waits for a visible screen holding an input, then for the end of
// the next frame painted, and the host hears its answer.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_main.h"

namespace {

constexpr int kRounds = 7;
constexpr int kSettleMs = 3000;
constexpr int kCallRounds = 9;
constexpr int kBatchesPerRound = 60;
constexpr int kCallsPerBatch = 10;
constexpr char kPassword[] = "un mot de passe maître assez long";
constexpr char kVaultEntries[] = "100";

long long now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000LL + ts.tv_nsec / 1000;
}

// Resolves once a screen with an input is visible and the frame showing it
// has been painted: a requestAnimationFrame callback runs just before that
// frame's paint, and a message posted from it is delivered after the paint.
constexpr char kFirstScreenProbe[] = R"js(
return new Promise((resolve) => {
  const ready = () => {
    const input = document.querySelector("section.screen:not([hidden]) input");
    return input !== null && input.getClientRects().length > 0;
  };
  const afterPaint = () => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  });
  if (ready()) return afterPaint();
  const watch = new MutationObserver(() => {
    if (!ready()) return;
    watch.disconnect();
    afterPaint();
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["hidden"] });
});
)js";

// Rounds of calls. The page's clock ticks in whole milliseconds, so calls
// are timed in batches; the three kinds take turns batch by batch (so each
// meets the same load on the machine), and a round's figure for a kind is
// its time over its calls.
constexpr char kCallProbe[] = R"js(
const echo = window.webkit.messageHandlers.bench_echo;
const kinds = [
  () => echo.postMessage("app_version"),
  () => window.keldra.invoke("app_version"),
  () => window.keldra.invoke("is_unlocked"),
];
const out = [];
for (let r = 0; r < rounds; r++) {
  const sum = [0, 0, 0];
  for (let b = 0; b < batches; b++) {
    for (let k = 0; k < kinds.length; k++) {
      const kind = (k + b) % kinds.length;
      const t0 = performance.now();
      for (let i = 0; i < calls; i++) await kinds[kind]();
      sum[kind] += performance.now() - t0;
    }
  }
  out.push(sum.map((s) => (s * 1000) / (batches * calls)));
}
return JSON.stringify(out);
)js";

void report(const char* word, long long value) {
  std::printf("%s %lld\n", word, value);
  std::fflush(stdout);
}

using ReadyFn = void (*)(WebKitWebView*);

void on_probe_done(GObject* view, GAsyncResult* result, gpointer ready) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "probe: %s\n", error != nullptr ? error->message : "no value");
    g_clear_error(&error);
    std::exit(1);
  }
  g_object_unref(value);
  reinterpret_cast<ReadyFn>(ready)(WEBKIT_WEB_VIEW(view));
}

gboolean on_load_changed(GSignalInvocationHint*, guint n, const GValue* params, gpointer ready) {
  if (n < 2 || g_value_get_enum(&params[1]) != WEBKIT_LOAD_COMMITTED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
  webkit_web_view_call_async_javascript_function(view, kFirstScreenProbe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_probe_done, ready);
  return FALSE;  // the first page only
}

// Watches every web view of this process: `ready` runs once the first one
// shows its first usable screen.
void watch_first_screen(ReadyFn ready) {
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  const guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(signal, 0, on_load_changed, reinterpret_cast<gpointer>(ready), nullptr);
}

void report_screen(WebKitWebView*) { report("ready", now_us()); }

int run_keldra(char* argv0, ReadyFn ready) {
  watch_first_screen(ready);
  char* args[] = {argv0, nullptr};
  return keldra::app_main(1, args);
}

int run_minimal() {
  gtk_init(nullptr, nullptr);
  watch_first_screen(report_screen);
  GtkWidget* view = webkit_web_view_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><meta charset=utf-8><title>Host</title></head>"
                            "<body style='background:#141414;color:#eee;font-family:sans-serif'>"
                            "<section class=screen><h1>Unlock your vault</h1>"
                            "<input type=password placeholder='Master password'><button>Unlock</button>"
                            "</section></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- Page calls ----

gboolean echo_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "\"0.58.57\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_calls_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "calls: %s\n", error != nullptr ? error->message : "no value");
    std::exit(1);
  }
  char* text = jsc_value_to_string(value);
  std::printf("calls %s\n", text);
  std::fflush(stdout);
  g_free(text);
  g_object_unref(value);
  std::exit(0);
}

// The bare round trip: a handler on the same view that answers at once.
void time_calls(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-with-reply-received::bench_echo", G_CALLBACK(echo_cb), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_echo", nullptr);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "rounds", "i", kCallRounds);
  g_variant_dict_insert(&args, "batches", "i", kBatchesPerRound);
  g_variant_dict_insert(&args, "calls", "i", kCallsPerBatch);
  webkit_web_view_call_async_javascript_function(view, kCallProbe, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, on_calls_done, nullptr);
}

// ---- Driver ----

struct Memory {
  long pss_kib = 0;
  long uss_kib = 0;  // private pages only
};

std::map<pid_t, pid_t> parents() {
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
  return parent;
}

void add_rollup(pid_t pid, Memory& total) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key, unit;
  long value;
  while (rollup >> key) {
    if (key == "Pss:" || key == "Private_Clean:" || key == "Private_Dirty:") {
      rollup >> value >> unit;
      (key == "Pss:" ? total.pss_kib : total.uss_kib) += value;
    } else {
      std::getline(rollup, unit);
    }
  }
}

// A process and all its descendants (the web and network processes).
Memory memory_of_tree(pid_t root) {
  std::map<pid_t, pid_t> parent = parents();
  Memory total;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p == root) add_rollup(pid, total);
  }
  return total;
}

struct Sample {
  double startup_ms = 0;
  Memory memory;
};

std::FILE* start_child(const char* self, const char* mode, const std::filesystem::path& home, bool compositing,
                       pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus under Xvfb
    // The engine's own switches, so both programs run under the same policy
    // whatever their own choice.
    setenv(compositing ? "WEBKIT_FORCE_COMPOSITING_MODE" : "WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    execl(self, self, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  return fdopen(fds[0], "r");
}

bool measure(const char* self, const char* mode, const std::filesystem::path& home, bool compositing, Sample& out) {
  pid_t pid = 0;
  const long long start = now_us();
  std::FILE* in = start_child(self, mode, home, compositing, pid);
  if (in == nullptr) return false;
  long long ready = 0;
  char word[16];
  const bool ok = std::fscanf(in, "%15s %lld", word, &ready) == 2;
  std::fclose(in);
  if (ok) {
    out.startup_ms = (ready - start) / 1000.0;
    usleep(kSettleMs * 1000);
    out.memory = memory_of_tree(pid);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ok;
}

// A vault where the program looks for it: the access screen is then the
// unlock screen, the one every start but the first shows.
bool seed_vault(const std::filesystem::path& home) {
  const std::string data = (home / "data").string();
  const std::string command = std::string(KELDRA_SEED_VAULT) + " '" + data + "' '" + kPassword + "' " + kVaultEntries +
                              " >/dev/null";
  return std::system(command.c_str()) == 0;
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

struct Series {
  std::vector<double> keldra, minimal;
  std::vector<double> ratios() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < keldra.size(); ++i) out.push_back(keldra[i] / minimal[i]);
    return out;
  }
};

void print_series(const char* what, const Series& s, const char* target) {
  const Spread r = spread(s.ratios());
  std::printf("  %-30s %9.1f %9.1f   %.2f / %.2f / %.2f  (%s)\n", what, spread(s.keldra).median,
              spread(s.minimal).median, r.min, r.median, r.max, target);
}

struct PolicyFigures {
  Series startup, pss, uss;
};

bool run_round(const char* self, const std::filesystem::path& home, bool compositing, PolicyFigures& f) {
  Sample k, m;
  if (!measure(self, "keldra", home / "keldra", compositing, k) ||
      !measure(self, "minimal", home / "minimal", compositing, m)) {
    std::fprintf(stderr, "a program did not show its first screen\n");
    return false;
  }
  f.startup.keldra.push_back(k.startup_ms);
  f.startup.minimal.push_back(m.startup_ms);
  f.pss.keldra.push_back(k.memory.pss_kib / 1024.0);
  f.pss.minimal.push_back(m.memory.pss_kib / 1024.0);
  f.uss.keldra.push_back(k.memory.uss_kib / 1024.0);
  f.uss.minimal.push_back(m.memory.uss_kib / 1024.0);
  return true;
}

void print_calls(std::string json) {
  // [[echo, app_version, is_unlocked], ...] in microseconds per call.
  std::replace_if(json.begin(), json.end(), [](char c) { return c == '[' || c == ']' || c == ','; }, ' ');
  std::vector<double> echo, version, unlocked;
  std::istringstream in(json);
  double a, b, d;
  while (in >> a >> b >> d) {
    echo.push_back(a);
    version.push_back(b);
    unlocked.push_back(d);
  }
  if (echo.empty()) return;
  auto ratio = [&](const std::vector<double>& v) {
    std::vector<double> out;
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(v[i] / echo[i]);
    return spread(out);
  };
  const Spread rv = ratio(version), ru = ratio(unlocked);
  std::printf("\npage call round trip, %zu rounds of %d calls each     us/call  ratio min / median / max\n",
              echo.size(), kBatchesPerRound * kCallsPerBatch);
  std::printf("  bare message round trip (reply at once)  %8.1f\n", spread(echo).median);
  std::printf("  invoke(\"app_version\")                    %8.1f   %.2f / %.2f / %.2f  (<= 1.20)\n",
              spread(version).median, rv.min, rv.median, rv.max);
  std::printf("  invoke(\"is_unlocked\")                    %8.1f   %.2f / %.2f / %.2f  (<= 1.20)\n",
              spread(unlocked).median, ru.min, ru.median, ru.max);
}

bool run_calls(const char* self, const std::filesystem::path& home) {
  pid_t pid = 0;
  std::FILE* in = start_child(self, "calls", home, false, pid);
  if (in == nullptr) return false;
  char line[8192];
  bool ok = false;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    if (std::strncmp(line, "calls ", 6) == 0) {
      print_calls(line + 6);
      ok = true;
      break;
    }
  }
  std::fclose(in);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ok;
}

int run_driver(const char* self, bool calls_only) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("keldra-bench-" + std::to_string(getpid()));
  if (!seed_vault(home / "keldra")) {
    std::fprintf(stderr, "could not seed a vault\n");
    return 1;
  }
  if (calls_only) {
    const bool calls = run_calls(self, home / "keldra");
    std::filesystem::remove_all(home);
    return calls ? 0 : 1;
  }
  // The first round, not counted, writes what a first start writes (the
  // engine's profile, the browser registration, the start-at-login entry).
  PolicyFigures figures[2];  // compositing on, off
  for (int round = -1; round < kRounds; ++round)
    for (int p = 0; p < 2; ++p) {
      PolicyFigures warm;
      if (!run_round(self, home, p == 0, round < 0 ? warm : figures[p])) return 1;
    }
  std::printf("%d interleaved rounds             keldra   minimal   ratio min / median / max (target)\n", kRounds);
  for (int p = 0; p < 2; ++p) {
    std::printf("compositing %s (medians)\n", p == 0 ? "on" : "off");
    print_series("first usable screen (ms)", figures[p].startup, "<= 1.20");
    print_series("PSS with web processes (MiB)", figures[p].pss, "<= 1.20");
    print_series("USS with web processes (MiB)", figures[p].uss, "private pages");
  }
  const bool calls = run_calls(self, home / "keldra");
  std::filesystem::remove_all(home);
  return calls ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keldra") return run_keldra(argv[0], report_screen);
  if (mode == "calls") return run_keldra(argv[0], time_calls);
  if (mode == "minimal") return run_minimal();
  if (!mode.empty() && mode != "page-calls") {
    std::fprintf(stderr, "usage: app_bench [keldra|minimal|calls|page-calls]\n");
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("KELDRA_BENCH_WRAPPED") == nullptr) {
    setenv("KELDRA_BENCH_WRAPPED", "1", 1);
    execlp("dbus-run-session", "dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", argv[0],
           argc > 1 ? argv[1] : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    std::perror("dbus-run-session");
    return 1;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return run_driver(self, mode == "page-calls");
}
