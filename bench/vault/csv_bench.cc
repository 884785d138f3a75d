// Reading a CSV export in the shapes that cost the reader most, each as large
// as the import accepts (10 MiB) but the 50,000 short rows: the time of
// read_limited + csv_entries against read_limited alone, and the peak memory
// that csv_entries adds, as a multiple of the file's size.
//
// Memory is measured two ways, each in a fresh child per shape:
//   heap  the peak of live bytes handed out by operator new during the call
//         (every container of the parse and its result goes through it;
//         counted with malloc_usable_size, so allocator rounding is in);
//   rss   the peak resident set (VmHWM, reset just before the call) less the
//         resident set before it, after malloc_trim so freed pages the
//         parse could reuse are not resident already.
//
//   vault_csv_bench [rounds [shape]]   rounds of timing, 5 by default; only
//                                      the shapes whose name holds `shape`
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/file.h"
#include "vault/csv_import.h"
#include "vault/vault_file.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void count_new(void* p) {
  const std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  count_new(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace keldra {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLimit = kCsvReadLimit;

struct Shape {
  const char* name;
  std::string text;
};

// `head`, then `unit` repeated while the file stays within `size` bytes.
std::string filled(std::string head, std::string_view unit, std::size_t size = kLimit) {
  head.reserve(size);
  while (head.size() + unit.size() <= size) head += unit;
  return head;
}

std::string short_rows() {
  std::string text = "name,password\n";
  for (int i = 0; i < 50'000; ++i) text += "n" + std::to_string(i) + ",p\n";
  return text;
}

// 50,000 rows of five cells, the notes padded so the file is just under 10 MiB.
std::string full_rows() {
  std::string text = "name,username,password,url,notes\n";
  const std::size_t row = (kLimit - text.size()) / 50'000;
  for (int i = 0; i < 50'000; ++i) {
    const std::string n = std::to_string(i);
    std::string line =
        "Compte " + n + ",user" + n + "@example.org,Pw#" + n + "-q7Lx!93mZ,https://site" + n + ".example.com/login,";
    line.resize(row - 1, 'x');
    text += line + "\n";
  }
  return text;
}

std::vector<Shape> shapes() {
  return {
      {"all commas (one header)", filled("name", ",")},
      {"all quotes (one cell)", filled("name\n", "\"")},
      {"doubled-quote cells", filled("name\n", "\"\"\"\",")},
      {"one huge cell", filled("name\n", "x")},
      {"50,000 short rows", short_rows()},
      {"50,000 rows of 10 MiB", full_rows()},
      {"5 million empty rows", filled("name\n", ",\n")},
      {"short header names", filled("", "a,")},
      {"non-ASCII header names", filled("", "\xC3\xA9,")},
  };
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The command's work before the vault: read the file, then turn it into entries.
bool import_once(const fs::path& file) {
  auto bytes = read_limited(file, kLimit);
  if (!bytes) return false;
  auto entries = csv_entries(bytes->span());
  return entries.has_value() || entries.error() != CsvImportError::TooLarge;
}

bool read_once(const fs::path& file) { return read_limited(file, kLimit).has_value(); }

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

struct Memory {
  double heap_ratio = 0;
  double rss_ratio = 0;
};

// In a fresh child: the file's bytes are read first, then only the parse is watched.
Memory memory_of(const fs::path& file, std::size_t size) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto bytes = read_limited(file, kLimit);
    if (!bytes) _exit(1);
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long rss_before = status_kib("VmRSS:");
    const std::size_t live_before = g_live.load();
    g_peak.store(live_before);
    {
      auto entries = csv_entries(bytes->span());
      (void)entries;
    }
    Memory m;
    m.heap_ratio = static_cast<double>(g_peak.load() - live_before) / static_cast<double>(size);
    m.rss_ratio = static_cast<double>(status_kib("VmHWM:") - rss_before) * 1024.0 / static_cast<double>(size);
    if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Memory m;
  const bool ok = read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok) std::fprintf(stderr, "memory child failed\n");
  return m;
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace
}  // namespace keldra

int main(int argc, char** argv) {
  using namespace keldra;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string tmpl = (fs::temp_directory_path() / "keldra-csv-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());

  std::vector<Shape> all = shapes();
  if (argc > 2)
    std::erase_if(all,
                  [&](const Shape& s) { return std::string_view(s.name).find(argv[2]) == std::string_view::npos; });
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < all.size(); ++i) {
    files.push_back(dir / ("shape" + std::to_string(i) + ".csv"));
    std::ofstream(files.back(), std::ios::binary) << all[i].text;
  }

  // Rounds interleave the shapes and, within a shape, the import and the bare read.
  std::vector<std::vector<double>> import_ms(all.size()), read_ms(all.size()), ratio(all.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      double t0 = now_ms();
      const bool read_ok = read_once(files[i]);
      double t1 = now_ms();
      const bool import_ok = import_once(files[i]);
      double t2 = now_ms();
      if (!read_ok || !import_ok) std::fprintf(stderr, "%s: read or import failed\n", all[i].name);
      read_ms[i].push_back(t1 - t0);
      import_ms[i].push_back(t2 - t1);
      ratio[i].push_back((t2 - t1) / (t1 - t0));
    }
  }

  std::printf("%d rounds; time in ms as min / median / max; memory as a multiple of the file's size\n", rounds);
  std::printf("%-26s %9s %24s %24s %22s %7s %7s\n", "shape", "bytes", "read+parse ms", "read_limited ms",
              "ratio to read", "heap", "rss");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Spread imp = spread(import_ms[i]), rd = spread(read_ms[i]), q = spread(ratio[i]);
    const Memory m = memory_of(files[i], all[i].text.size());
    std::printf("%-26s %9zu %7.1f /%7.1f /%7.1f %7.2f /%7.2f /%7.2f %6.1f /%6.1f /%6.1f %6.2fx %6.2fx\n", all[i].name,
                all[i].text.size(), imp.min, imp.median, imp.max, rd.min, rd.median, rd.max, q.min, q.median, q.max,
                m.heap_ratio, m.rss_ratio);
  }
  fs::remove_all(dir);
  return 0;
}
