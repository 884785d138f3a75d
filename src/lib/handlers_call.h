#pragma once

// What every command handler is made of: its injected parameters, its JSON
// parameters read in declaration order (the first failure rejecting the
// call), and one answer written as compact JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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
inline std::size_t result_size_hint(const EntrySummary& v) {
  std::size_t n = 192 + v.id.size() + v.name.size() + v.username.size() + v.url.size() + v.note.size() +
                  v.group.size() + v.kind.size();
  for (const CustomField& f : v.fields) n += 40 + f.label.size() + f.value.size();
  return n + n / 8;  // room for escapes
}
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

  // JSON parameters: the value, or nothing once the call has been rejected.
  std::optional<SecretString> text(std::string_view key) { return or_reject(args_.text(key)); }
  std::optional<bool> flag(std::string_view key) { return or_reject(args_.flag(key)); }
  std::optional<std::int64_t> i64(std::string_view key) { return or_reject(args_.i64(key)); }
  template <class Read>
  auto value(std::string_view key, Read&& read) {
    return or_reject(args_.value(key, std::forward<Read>(read)));
  }

  // Answers.
  void resolve_null() { request_.responder.resolve(SecretString(std::string_view("null"))); }
  void reject(std::string_view text) { request_.responder.reject(text); }
  template <class T>
  void resolve(const T& value) {
    SecretString out;
    out.reserve(result_size_hint(value));
    json::Writer w(out);
    write_result(w, value);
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

}  // namespace keldra
