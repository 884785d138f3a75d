/*
 * Turns handler results into JSON text and supplies CommandCall's injected services. Each
 * write_result overload maps one answer type onto json::Writer calls. The optional and vector
 * templates in the header recurse into these overloads. The CommandCall accessors reject the call
 * when a service is missing, but they still return, so callers must check what they get back.
 */
#include "lib/handlers_call.h"

namespace keldra {

void write_result(json::Writer& w, bool v) { w.boolean(v); }
void write_result(json::Writer& w, std::int64_t v) { w.i64(v); }
void write_result(json::Writer& w, std::uint64_t v) { w.u64(v); }
void write_result(json::Writer& w, std::string_view v) { w.string(v); }
void write_result(json::Writer& w, const std::string& v) { w.string(v); }
void write_result(json::Writer& w, const SecretString& v) { w.string(v); }
void write_result(json::Writer& w, const TotpListItem& v) { write_totp_list_item(w, v); }
void write_result(json::Writer& w, const TotpCode& v) { write_totp_code(w, v); }

void write_result(json::Writer& w, const UpdateInfo& v) {
  w.begin_object();
  w.member("version", v.version);
  w.member("notes", v.notes);
  w.end_object();
}

void write_result(json::Writer& w, const EntrySummary& v) { write_entry_summary(w, v); }
void write_result(json::Writer& w, const BrowserLinkSummary& v) { write_browser_link_summary(w, v); }

// hint is 2 for the brackets, plus one separator and one summary estimate for each live entry.
// Both passes skip deleted entries, so the reserved space follows the written text. With no live
// entries, hint stays 2 and "[]" is written.
void write_entry_list(json::Writer& w, SecretString& out, std::span<const Entry> entries) {
  std::size_t hint = 2;
  for (const Entry& e : entries) {
    if (!e.deleted) hint += 1 + summary_size_hint(e);
  }
  out.reserve(hint);
  w.begin_array();
  for (const Entry& e : entries) {
    if (!e.deleted) write_entry_summary(w, e);
  }
  w.end_array();
}

void write_entry_ref(json::Writer& w, const EntryRef& ref) {
  w.begin_object();
  w.member("id", ref.id);
  w.member("name", ref.name);
  w.end_object();
}

void write_pwned_entry(json::Writer& w, const PwnedEntry& entry) {
  w.begin_object();
  w.member("id", entry.id);
  w.member("name", entry.name);
  w.member("count", entry.count);
  w.end_object();
}

// After rejecting, it still returns nullptr, so the caller must stop.
WindowService* CommandCall::window() {
  if (request_.window == nullptr) reject("command " + request_.name + " expected a calling window");
  return request_.window;
}

const AppDirs& CommandCall::dirs() {
  // A function-local static is built once, on first use. Its empty path is what the stores get
  // when no folders were registered.
  static const FixedAppDirs kNowhere{std::filesystem::path()};
  return app().dirs != nullptr ? *app().dirs : kNowhere;
}

DialogService* CommandCall::dialogs() {
  DialogService* dialogs = app().services.dialogs;
  // Rejects but returns nullptr all the same.
  if (dialogs == nullptr) reject("e.internal");
  return dialogs;
}

std::filesystem::path CommandCall::data_dir() {
  if (app().dirs == nullptr) return {};
  // Gives an empty path both when no dirs are registered and when app_data_dir yields nothing.
  return app_data_dir(*app().dirs).value_or(std::filesystem::path());
}

}  // namespace keldra
