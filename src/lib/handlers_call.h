#pragma once

// What every command handler is made of: its injected parameters, its JSON
// parameters read in declaration order (the first failure rejecting the
// call), and one answer written as compact JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "json/writer.h"
#include "lib/args.h"
#include "lib/commands.h"
#include "totp/entry.h"
#include "update/updater.h"
#include "vault/error.h"
#include "vault/health.h"
#include "vault/records.h"

namespace keldra {

// --- Writing a result ---

void write_result(json::Writer& w, bool v);
void write_result(json::Writer& w, std::int64_t v);
void write_result(json::Writer& w, std::uint64_t v);
void write_result(json::Writer& w, std::string_view v);
void write_result(json::Writer& w, const std::string& v);
void write_result(json::Writer& w, const SecretString& v);
void write_result(json::Writer& w, const TotpListItem& v);
void write_result(json::Writer& w, const TotpCode& v);
void write_result(json::Writer& w, const UpdateInfo& v);
void write_result(json::Writer& w, const EntrySummary& v);
void write_result(json::Writer& w, const BrowserLinkSummary& v);
// {"id","name"} and {"id","name","count"}, the health checks' records.
void write_entry_ref(json::Writer& w, const EntryRef& ref);
void write_pwned_entry(json::Writer& w, const PwnedEntry& entry);
inline void write_result(json::Writer& w, const EntryRef& v) { write_entry_ref(w, v); }
inline void write_result(json::Writer& w, const PwnedEntry& v) { write_pwned_entry(w, v); }
template <class T>
void write_result(json::Writer& w, const std::optional<T>& v);
template <class T>
void write_result(json::Writer& w, const std::vector<T>& v);

template <class T>
void write_result(json::Writer& w, const std::optional<T>& v) {
  if (v) {
    write_result(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_result(json::Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& item : v) write_result(w, item);
  w.end_array();
}

// A guess of the JSON text's size, so a long answer is written into one
// buffer instead of growing (and wiping) it again and again.
template <class Record>  // an EntrySummary, or the Entry it summarises
std::size_t summary_size_hint(const Record& v) {
  std::size_t n = 192 + v.id.size() + v.name.size() + v.username.size() + v.url.size() + v.note.size() +
                  v.group.size() + v.kind.size();
  for (const CustomField& f : v.fields) n += 40 + f.label.size() + f.value.size();
  return n + n / 8;  // room for escapes
}
inline std::size_t result_size_hint(const EntrySummary& v) { return summary_size_hint(v); }
template <class T>
std::size_t result_size_hint(const T&) {
  return 64;
}
template <class T>
std::size_t result_size_hint(const std::vector<T>& v) {
  std::size_t n = 2;
  for (const T& item : v) n += 1 + result_size_hint(item);
  return n;
}

// The entry list's answer written straight from the entries into `out`
// (`w` writes there): the summaries of the live ones, the same text as
// write_result of list_entries() gives.
void write_entry_list(json::Writer& w, SecretString& out, std::span<const Entry> entries);

// --- One call ---

class CommandCall {
 public:
  explicit CommandCall(CommandRequest& request) : request_(request), args_(request.name, request.args) {}

  const std::string& command() const noexcept { return request_.name; }
  AppHandle& app() noexcept { return *request_.app; }

  // Injected parameters. A state the application never registered rejects
  // the call and gives nullptr.
  template <class T>
  T* state(T* registered, std::string_view param = "state") {
    if (registered == nullptr) {
      reject("state not managed for field `" + std::string(param) + "` on command `" + request_.name + "`");
    }
    return registered;
  }
  WindowService* window();
  // The application's folders; without them every operation that locates a
  // file answers "e.internal".
  const AppDirs& dirs();
  // The application data folder, empty when it cannot be located (the
  // stores answer "e.internal" for an empty one).
  std::filesystem::path data_dir();
  // The file and folder dialogs; without them the call is rejected with
  // "e.internal" and nullptr given.
  DialogService* dialogs();

  // JSON parameters: the value, or nothing once the call has been rejected.
  std::optional<SecretString> text(std::string_view key) { return or_reject(args_.text(key)); }
  std::optional<bool> flag(std::string_view key) { return or_reject(args_.flag(key)); }
  std::optional<std::int64_t> i64(std::string_view key) { return or_reject(args_.i64(key)); }
  template <class Read>
  auto value(std::string_view key, Read&& read) {
    return or_reject(args_.value(key, std::forward<Read>(read)));
  }

  // Answers.
  void resolve_null() { resolve_json(std::string_view("null")); }
  // A value already written as JSON text.
  void resolve_json(std::string_view json) { request_.responder.resolve(SecretString(json)); }
  void reject(std::string_view text) { request_.responder.reject(text); }
  template <class T>
  void resolve(const T& value) {
    SecretString out;
    out.reserve(result_size_hint(value));
    json::Writer w(out);
    write_result(w, value);
    resolve_written(w, std::move(out));
  }
  // The text `w` wrote into `out`, or the writer's failure.
  void resolve_written(const json::Writer& w, SecretString out) {
    if (auto ok = w.status(); !ok) return reject(reason_text(ok.error()));
    request_.responder.resolve(std::move(out));
  }
  // An operation that fails with the vault's error enum: mapped to its code.
  template <class T>
  void answer(const std::expected<T, VaultError>& result) {
    if (!result) return reject(vault_error_code(result.error()));
    if constexpr (std::is_void_v<T>) {
      resolve_null();
    } else {
      resolve(*result);
    }
  }
  // A body's outcome: its value, or its error code passed on unchanged.
  template <class T, class E>
  void answer(const std::expected<T, E>& result) {
    if (!result) return reject(std::string_view(result.error()));
    if constexpr (std::is_void_v<T>) {
      resolve_null();
    } else {
      resolve(*result);
    }
  }

 private:
  template <class T>
  std::optional<T> or_reject(std::expected<T, std::string> v) {
    if (!v) {
      reject(v.error());
      return std::nullopt;
    }
    return std::optional<T>(std::move(*v));
  }

  CommandRequest& request_;
  ArgReader args_;
};

// --- The handlers' shared opening ---

// What a handler reads before its body: each reader gives a pointer or an
// optional, empty once it has rejected the call.
namespace in {
template <class T>
constexpr auto state(T* ManagedStates::*member, std::string_view param = "state") {
  return [member, param](CommandCall& call) { return call.state(call.app().states.*member, param); };
}
inline constexpr auto vault = state(&ManagedStates::vault);
inline constexpr auto totp = state(&ManagedStates::totp);
inline constexpr auto dialogs = [](CommandCall& call) { return call.dialogs(); };
inline constexpr auto window = [](CommandCall& call) { return call.window(); };
inline auto text(std::string_view key) {
  return [key](CommandCall& call) { return call.text(key); };
}
inline auto flag(std::string_view key) {
  return [key](CommandCall& call) { return call.flag(key); };
}
inline auto i64(std::string_view key) {
  return [key](CommandCall& call) { return call.i64(key); };
}
template <class Read>
auto value(std::string_view key, Read read) {
  return [key, read](CommandCall& call) { return call.value(key, read); };
}
}  // namespace in

namespace detail {
template <std::size_t I, class Parts, class... Got>
void read_then_run(CommandCall& call, Parts& parts, Got&... got) {
  if constexpr (I + 1 == std::tuple_size_v<Parts>) {
    std::get<I>(parts)(call, got...);
  } else {
    auto v = std::get<I>(parts)(call);
    if (!v) return;  // rejected; what was read before is dropped (and wiped) here
    read_then_run<I + 1>(call, parts, got..., *v);
  }
}
}  // namespace detail

// serve(request, reader..., body): runs the readers in order, and the body
// with the call and what they read (by reference), unless one rejected the
// call first.
template <class... Parts>
void serve(CommandRequest& request, Parts&&... parts) {
  static_assert(sizeof...(Parts) > 0, "serve needs a body");
  CommandCall call(request);
  auto all = std::forward_as_tuple(parts...);
  detail::read_then_run<0>(call, all);
}

}  // namespace keldra
