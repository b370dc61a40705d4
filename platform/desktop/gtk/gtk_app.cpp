#include "platform/desktop/gtk/gtk_app.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop/gtk/gtk_backend.hpp"
#include "platform/desktop/restart.hpp"
#include "platform/log/log.hpp"

namespace kestro::desktop::gtk {
namespace {

// The script message handler lives in an isolated script world that only our own scripts enter, and only
// in the top frame of our own pages: a frame of any other origin, even one that loaded, has no handler
// to post to and cannot reach our document. Our page's calls cross into that world as DOM events on its
// own document.
constexpr const char* kBridgeWorld = "kestro-bridge";
constexpr const char* kMessageHandler = "kestro";

// Main world: installs the page side of the bridge over the relay event (taken at document start, so
// later page code that shadows them does not cut the bridge).
constexpr const char* kInstallBridge =
    "\n;(function (doc, Relayed, dispatch) { __kestroInstallBridge({post: function (m) {"
    " dispatch.call(doc, new Relayed('__kestro_bridge_post', {detail: String(m)})); }}); })"
    "(document, CustomEvent, EventTarget.prototype.dispatchEvent);\n";

// Bridge world: hands each relayed call to the script message handler.
constexpr const char* kRelay =
    "(function () { if (window !== window.top) return;"
    " var post = window.webkit.messageHandlers.kestro.postMessage.bind(window.webkit.messageHandlers.kestro);"
    " document.addEventListener('__kestro_bridge_post', function (event) {"
    " if (typeof event.detail === 'string') post(event.detail); }, true); })();";

std::string own_page_prefix() { return std::string(kPageOrigin) + "/"; }

// Test-only: the whole-app tests (tests/e2e) play the user from a script of theirs, named by this variable
// and added to the app's own pages after the page's own code. Only their build (KESTRO_E2E_PAGE_HOOK) has
// it; every other build ignores the variable.
#ifdef KESTRO_E2E_PAGE_HOOK
constexpr const char* kTestPageScriptVariable = "KESTRO_E2E_PAGE_SCRIPT";

void add_test_page_script(WebKitUserContentManager* content, const gchar* const* allow) {
  const char* path = std::getenv(kTestPageScriptVariable);
  if (path == nullptr || *path == '\0') return;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "desktop: the test script %s cannot be read\n", path);
    return;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "desktop: %s is set: adding the test script %s to the page\n", kTestPageScriptVariable, path);
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}
#else
void add_test_page_script(WebKitUserContentManager*, const gchar* const*) {}
#endif

GtkApp::NativeWindow& native(gpointer data) { return *static_cast<GtkApp::NativeWindow*>(data); }

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  native(data).app->on_page_message(native(data), text);
  g_free(text);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // The window never leaves the application's pages: not by a link, a script, a redirect or a drop.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_own_page(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the default: go ahead
}

GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) native(data).app->on_load_started(native(data));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "desktop: the web process ended (%d); reloading the page\n", static_cast<int>(reason));
  webkit_web_view_reload(view);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return native(data).app->on_close_request(native(data)) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) { native(data).app->on_window_destroyed(native(data)); }

// GDK's hidden group leader takes the title of a window as it is created; untitled, a search for the window
// by its title finds only the real one.
void on_realize(GtkWidget* widget, gpointer) {
  if (GdkWindow* leader = gdk_display_get_default_group(gtk_widget_get_display(widget)); leader != nullptr) {
    gdk_window_set_title(leader, "");
  }
}

gboolean on_wake_source(gpointer data) {
  static_cast<GtkApp*>(data)->on_wake();
  return G_SOURCE_REMOVE;
}

gboolean on_unix_signal(gpointer data) {
  static_cast<GtkApp*>(data)->on_signal();
  return G_SOURCE_CONTINUE;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkApp*>(data)->on_scheme_request(request);
}

void free_bytes(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

}  // namespace

bool is_own_page(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(own_page_prefix()); }

GtkApp::GtkApp(AppBuilder builder, Context context) : App(std::move(builder), std::move(context)) {
  std::error_code error;
  executable_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
  loop_ = g_main_loop_new(nullptr, FALSE);
  // The page keeps nothing in the browser: no cookies, storage or cache on disk.
  web_context_ = webkit_web_context_new_ephemeral();
  const std::string scheme{kPageScheme};
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Secure, and open to CORS: the document loads its module script and style sheet with `crossorigin`.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  signal_sources_[0] = g_unix_signal_add(SIGTERM, on_unix_signal, this);
  signal_sources_[1] = g_unix_signal_add(SIGINT, on_unix_signal, this);
}

GtkApp::~GtkApp() {
  stop_workers();
  for (auto source : signal_sources_) {
    if (source != 0) g_source_remove(source);
  }
  while (g_source_remove_by_user_data(this)) {
  }
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    gtk_widget_destroy(window->window);
  }
  windows_.clear();
  remove_tray();
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

tl::expected<std::unique_ptr<App>, std::string> build(AppBuilder builder, Context context) {
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("GTK cannot open the display"));
  return std::unique_ptr<App>(new GtkApp(std::move(builder), std::move(context)));
}

GtkApp::NativeWindow* GtkApp::find(const std::string& label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

// --- Main loop --------------------------------------------------------------------------------------

void GtkApp::wake_main_impl() {
  if (!wake_pending_.exchange(true)) g_idle_add_full(G_PRIORITY_DEFAULT, on_wake_source, this, nullptr);
}

void GtkApp::on_wake() {
  wake_pending_ = false;
  run_posted_tasks();
}

void GtkApp::run_loop_impl() { g_main_loop_run(loop_); }

void GtkApp::quit_loop_impl() { g_main_loop_quit(loop_); }

void GtkApp::restart_process_impl() {
  remove_tray();  // its icon's directory: the new program runs no destructor of this one
  const auto failed = restart_program(executable_.empty() ? std::string("/proc/self/exe") : executable_);
  std::fprintf(stderr, "desktop: restarting failed: %s\n", failed.c_str());
}

// --- Windows and their pages ------------------------------------------------------------------------

tl::expected<void, std::string> GtkApp::create_window_impl(const WindowSettings& settings) {
  if (settings.url.find("://") != std::string::npos) {
    return tl::unexpected("a window shows the application's own pages only, not " + settings.url);
  }
  auto entry = std::make_unique<NativeWindow>();
  entry->app = this;
  entry->label = settings.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string own_pages = own_page_prefix() + "*";
  const gchar* allow[] = {own_pages.c_str(), nullptr};
  // The relay first, so it listens before the page's first call.
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  const std::string bridge = std::string(context().bridge_script) + kInstallBridge;
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  add_test_page_script(content, allow);
  const std::string signal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), entry.get());
  webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler, kBridgeWorld);

  entry->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  g_signal_connect(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(entry->view, "create", G_CALLBACK(on_create_view), entry.get());
  g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
  g_signal_connect(entry->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());
  // A drop never reaches the page as a navigation.
  gtk_drag_dest_unset(GTK_WIDGET(entry->view));

  entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(entry->window);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings.maximized) gtk_window_maximize(window);
  if (const auto& icon = context().default_window_icon;
      icon && icon->rgba.size() >= std::size_t(icon->width) * icon->height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                 icon->height, icon->width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  gtk_widget_show(GTK_WIDGET(entry->view));  // the window itself stays hidden until shown
  g_signal_connect(entry->window, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(entry->window, "destroy", G_CALLBACK(on_destroy), entry.get());
  g_signal_connect_after(entry->window, "realize", G_CALLBACK(on_realize), nullptr);

  const std::string url = own_page_prefix() + (settings.url.starts_with('/') ? settings.url.substr(1) : settings.url);
  webkit_web_view_load_uri(entry->view, url.c_str());
  windows_[settings.label] = std::move(entry);
  return {};
}

void GtkApp::on_window_destroyed(NativeWindow& window) {
  const std::string label = window.label;
  if (auto found = windows_.find(label); found != windows_.end()) {
    auto entry = std::move(found->second);
    windows_.erase(found);
    window_destroyed(label);
    // entry goes now: GTK is done with the window, and its callbacks carried only this pointer.
  }
}

void GtkApp::destroy_window_impl(const std::string& label) {
  if (auto* window = find(label)) gtk_widget_destroy(window->window);  // "destroy" removes the entry
}

void GtkApp::show_impl(const std::string& label) {
  if (auto* window = find(label)) gtk_widget_show(window->window);
}

void GtkApp::hide_impl(const std::string& label) {
  if (auto* window = find(label)) gtk_widget_hide(window->window);
}

void GtkApp::unminimize_impl(const std::string& label) {
  if (auto* window = find(label)) gtk_window_deiconify(GTK_WINDOW(window->window));
}

void GtkApp::focus_impl(const std::string& label) {
  if (auto* window = find(label)) gtk_window_present(GTK_WINDOW(window->window));
}

void GtkApp::set_title_impl(const std::string& label, const std::string& title) {
  if (auto* window = find(label)) gtk_window_set_title(GTK_WINDOW(window->window), title.c_str());
}

bool GtkApp::is_visible_impl(const std::string& label) {
  auto* window = find(label);
  return window != nullptr && gtk_widget_get_visible(window->window);
}

std::string GtkApp::title_impl(const std::string& label) {
  auto* window = find(label);
  const char* title = window == nullptr ? nullptr : gtk_window_get_title(GTK_WINDOW(window->window));
  return title == nullptr ? std::string() : std::string(title);
}

void GtkApp::eval_impl(const std::string& label, const std::string& script) {
  auto* window = find(label);
  // Answers and events go to the application's own pages only.
  if (window == nullptr || !is_own_page(webkit_web_view_get_uri(window->view))) return;
  webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Only the relay in the top frame of our own pages can post (the bridge world above); the top frame's
// address is checked again in case the message was on its way while that frame changed.
void GtkApp::on_page_message(NativeWindow& window, const std::string& text) {
  const Origin origin = is_own_page(webkit_web_view_get_uri(window.view)) ? Origin::Local : Origin::Remote;
  receive_page_message(window.label, origin, text);
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> served;
  if (context().assets) served = serve_asset(*context().assets, path == nullptr ? "" : path);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the application has no page to serve");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (served->fallback) {
    log::debug("desktop", fmt::format("page path not found: {}; serving index.html", path == nullptr ? "" : path));
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(), free_bytes, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace kestro::desktop::gtk
