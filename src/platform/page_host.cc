#include "platform/page_host.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/secret.h"
#include "platform/main_thread.h"
#include "platform/page_origin.h"
#include "platform/page_script.h"

namespace keldra {

namespace {

// One page call waiting for its answer. The answer goes back on the main
// loop; a call whose handler dropped it without answering gets "e.internal"
// rather than a promise that never settles. Whoever answers takes the reply
// and the context along, so nothing is left for the main loop once the last
// holder, often a worker, lets go.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingReply() {
    if (reply_.load() != nullptr) answer(false, SecretString(std::string_view("e.internal")));
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, SecretString payload) {
    // Only the one who takes the reply reads the context.
    if (WebKitScriptMessageReply* r = reply_.exchange(nullptr)) post(r, js_, ok, std::move(payload));
  }

 private:
  // Takes over the reply and the context reference.
  static void post(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, SecretString payload) {
    auto shared = std::make_shared<SecretString>(std::move(payload));
    run_on_main([reply, js, ok, shared] {
      // The text travels through a plain C string; wipe that copy after.
      std::string text(shared->view());
      if (ok) {
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      wipe_string(text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* js_;
};

// The page's call: a message that is not a call names no command, which no
// grant allows.
PageCall read_call(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  if (text == nullptr) return {};
  const std::size_t n = std::strlen(text);
  std::optional<PageCall> call = read_page_call({text, n});
  secure_wipe(text, n);
  g_free(text);
  return call ? std::move(*call) : PageCall{};
}

}  // namespace

struct PageHost::Impl {
  const AppContext& context;
  CommandHandler handler;
  HostOptions options;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The last press on the view, for starting a window drag from it.
  int press_button = 1;
  double press_x = 0, press_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;

  Impl(const AppContext& c, CommandHandler h, HostOptions o)
      : context(c), handler(std::move(h)), options(std::move(o)) {}

  void build(GtkApplication* app);
  void serve(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool run_window_operation(const std::string& name);
  void start_drag();
  void toggle_maximize();

  void show() {
    gtk_widget_show(window);
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
  }
};

namespace {

void serve_cb(WebKitURISchemeRequest* request, gpointer data) { static_cast<PageHost::Impl*>(data)->serve(request); }

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<PageHost::Impl*>(data)->on_message(value, reply);
  return TRUE;
}

// Only the app origin may be shown; new windows are never opened. A file
// dropped on the view would navigate to it and is refused the same way.
gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean press_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<PageHost::Impl*>(data);
  impl->press_button = static_cast<int>(event->button);
  impl->press_x = event->x_root;
  impl->press_y = event->y_root;
  impl->press_time = event->time;
  return FALSE;
}

// Closing only hides: the page and its timers keep running in the tray.
gboolean delete_cb(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

WebKitWebView* automation_view_cb(WebKitAutomationSession*, gpointer data) {
  return static_cast<PageHost::Impl*>(data)->view;
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "keldra");
  webkit_application_info_set_version(info, 0, 58, 57);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view_cb), data);
}

// The idle lock, the sync tick and the push run on the page's timers, and
// the window spends most of its life hidden in the tray: a hidden page must
// not have its timers slowed to one a second.
void keep_timers_when_hidden(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (std::strcmp(id, "HiddenPageDOMTimerThrottling") == 0 ||
        std::strcmp(id, "HiddenPageDOMTimerThrottlingAutoIncreases") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
#else
  (void)settings;  // older engines offer no switch for it
#endif
}

void draw_without_compositing(WebKitSettings* settings) {
  if (draws_with_compositing()) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

bool draws_with_compositing() { return g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr; }

void PageHost::Impl::build(GtkApplication* app) {
  const std::string base = (options.data_dir / "webdata").string();
  const std::string cache = (options.data_dir / "webcache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Not the cache-less model: the page's preloaded fonts must be held until
  // the page asks for them, or each is fetched a second time.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve_cb, this, nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(automation_started_cb), this);
  }

  content = webkit_user_content_manager_new();
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::keldra", G_CALLBACK(message_cb), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kPageMessageHandler, nullptr);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  keep_timers_when_hidden(settings);
  draw_without_compositing(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(view, "create", G_CALLBACK(create_cb), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(press_cb), this);

  const WindowConfig& w = context.window;
  window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), w.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), w.focus);
  // A title bar that is never shown: no system frame, but the window stays
  // client-side decorated, which keeps the shadow and the resize edges.
  gtk_window_set_titlebar(GTK_WINDOW(window), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_widget_set_size_request(GTK_WIDGET(view), w.min_width, w.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_cb), this);
  if (context.window_icon.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new_static(context.window_icon.data(), context.window_icon.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, kAppStartUrl);
}

void PageHost::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  if (uri != nullptr && is_app_uri(uri))
    asset = serve_asset(*context.assets, path == nullptr ? "" : path, context.security.csp);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // Once headers are set WebKit takes the type from them alone.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (asset->policy) soup_message_headers_append(headers, "Content-Security-Policy", asset->policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void PageHost::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* current = webkit_web_view_get_uri(view);
  const PageOrigin origin = current != nullptr && is_app_uri(current) ? PageOrigin::Local : PageOrigin::Remote;
  PageCall call = read_call(value);
  const std::string& name = call.name;
  if (!page_call_allowed(context.permissions, name, kMainWindowLabel, "", origin)) {
    webkit_script_message_reply_return_error_message(reply, not_allowed_text(name).c_str());
    return;
  }
  if (!is_app_command(name)) {
    if (run_window_operation(name)) {
      JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), "null");
      webkit_script_message_reply_return_value(reply, text);
      g_object_unref(text);
    } else {
      webkit_script_message_reply_return_error_message(reply, ("Command " + name + " not found").c_str());
    }
    return;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  CommandReply answer = [pending](bool ok, SecretString payload) { pending->answer(ok, std::move(payload)); };
  try {
    handler(name, std::move(call.args), std::move(answer));
  } catch (...) {
    // The dropped reply answers "e.internal".
  }
}

bool PageHost::Impl::run_window_operation(const std::string& name) {
  GtkWindow* w = GTK_WINDOW(window);
  if (name == "window.minimize") {
    gtk_window_iconify(w);
  } else if (name == "window.toggle_maximize" || name == "window.internal_toggle_maximize") {
    toggle_maximize();
  } else if (name == "window.close") {
    gtk_window_close(w);  // reaches delete-event, which hides
  } else if (name == "window.start_dragging") {
    start_drag();
  } else {
    return false;  // granted but not offered by this host
  }
  return true;
}

void PageHost::Impl::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window)))
    gtk_window_unmaximize(GTK_WINDOW(window));
  else
    gtk_window_maximize(GTK_WINDOW(window));
}

void PageHost::Impl::start_drag() {
  gtk_window_begin_move_drag(GTK_WINDOW(window), press_button, static_cast<int>(press_x), static_cast<int>(press_y),
                             press_time);
}

PageHost::PageHost(GtkApplication* app, const AppContext& context, CommandHandler handler, HostOptions options)
    : impl_(std::make_unique<Impl>(context, std::move(handler), std::move(options))) {
  impl_->build(app);
}

PageHost::~PageHost() {
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->content != nullptr) g_object_unref(impl_->content);
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
}

GtkWindow* PageHost::window() const { return GTK_WINDOW(impl_->window); }
void PageHost::show() { impl_->show(); }
void PageHost::hide() { gtk_widget_hide(impl_->window); }

}  // namespace keldra
