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

WindowService* CommandCall::window() {
  if (request_.window == nullptr) reject("command " + request_.name + " expected a calling window");
  return request_.window;
}

const AppDirs& CommandCall::dirs() {
  static const FixedAppDirs kNowhere{std::filesystem::path()};
  return app().dirs != nullptr ? *app().dirs : kNowhere;
}

std::filesystem::path CommandCall::data_dir() {
  if (app().dirs == nullptr) return {};
  return app_data_dir(*app().dirs).value_or(std::filesystem::path());
}

}  // namespace keldra
