#pragma once
// Inside the GTK backend: the application class shared by its window and tray files.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop/app.hpp"

namespace kestro::desktop::gtk {

class GtkApp final : public App {
 public:
  GtkApp(AppBuilder builder, Context context);
  ~GtkApp() override;

  struct NativeWindow {
    GtkApp* app = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  struct MenuTarget {
    GtkApp* app = nullptr;
    std::string id;
  };

  // Entry points of the GTK callbacks.
  void on_page_message(NativeWindow& window, const std::string& text);
  void on_load_started(NativeWindow& window) { page_load_started(window.label); }
  bool on_close_request(NativeWindow& window) { return close_requested(window.label); }
  void on_window_destroyed(NativeWindow& window);
  void on_menu_item(const std::string& id) { tray_menu_chosen(id); }
  void on_signal() { request_exit(std::nullopt); }
  void on_wake();
  void on_scheme_request(WebKitURISchemeRequest* request);

 protected:
  void wake_main_impl() override;
  void run_loop_impl() override;
  void quit_loop_impl() override;
  tl::expected<void, std::string> create_window_impl(const WindowSettings& settings) override;
  void destroy_window_impl(const std::string& label) override;
  void show_impl(const std::string& label) override;
  void hide_impl(const std::string& label) override;
  void unminimize_impl(const std::string& label) override;
  void focus_impl(const std::string& label) override;
  void set_title_impl(const std::string& label, const std::string& title) override;
  bool is_visible_impl(const std::string& label) override;
  std::string title_impl(const std::string& label) override;
  void eval_impl(const std::string& label, const std::string& script) override;
  tl::expected<void, std::string> set_tray_impl(const TraySpec& spec) override;
  tl::expected<void, std::string> set_dock_visibility_impl(bool visible) override;
  void notify_impl(const std::string& title, const std::string& body, NotifyDone done) override;
  void restart_process_impl() override;

 private:
  NativeWindow* find(const std::string& label);
  void remove_tray();
  // The panel icon is made once the run loop is idle and no window that was shown still waits for its
  // map: the window and its page come first.
  void schedule_indicator();
  void make_indicator();
  static gboolean on_indicator_idle(gpointer data);

  std::string executable_;  // the program's path at start, for a restart
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::atomic<bool> wake_pending_{false};
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  guint signal_sources_[2] = {0, 0};

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::list<MenuTarget> menu_targets_;
  std::string tray_dir_;
  std::string tray_icon_name_;
  int tray_icon_serial_ = 0;
  guint indicator_source_ = 0;
};

// Whether a URI is one of the application's own pages.
bool is_own_page(const char* uri);

}  // namespace kestro::desktop::gtk
