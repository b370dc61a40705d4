#pragma once
// The framework without a display, for tests: fake windows, tray and page. It records a timeline of
// what the application did (window operations, events sent, scripts run in pages, tray, dock,
// notifications, restart). The test thread is the main thread: it starts the app, delivers commands,
// window and tray events, and pumps the work posted to the main thread.
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/app.hpp"

namespace kestro::desktop::headless {

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text when ok, else the error text
  nlohmann::json value() const;
};

struct FakeWindow {
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};

class HeadlessApp final : public App {
 public:
  static std::unique_ptr<HeadlessApp> build(AppBuilder builder, Context context);
  ~HeadlessApp() override;

  // The loop is ready: windows created, plug-ins and the application set up. False when set-up failed.
  bool start_app();
  // Runs the work posted to the main thread so far (and whatever that work posts).
  void pump();

  // A command call from the page in the window; the future holds its one answer.
  std::future<Answer> invoke(std::string name, nlohmann::json args = nlohmann::json::object(),
                             std::string window = "main", Origin origin = Origin::Local);
  // A raw bridge message as the page would post it; answers show in the timeline as "eval" lines.
  void post_from_page(const std::string& window, const std::string& text, Origin origin = Origin::Local);
  // The page of the window reloads.
  void reload_page(const std::string& window);

  // The user closes the window: true when the application prevented it (else the window is gone).
  bool request_close(const std::string& window);
  void minimize(const std::string& window);
  void choose_tray_item(const std::string& id);
  void tray_event(const TrayPointerEvent& event);
  // SIGTERM or SIGINT: an exit request without a code.
  void signal_exit();

  std::vector<std::string> timeline() const;
  void clear_timeline();
  std::optional<FakeWindow> fake_window(const std::string& label) const;
  std::optional<std::vector<MenuItem>> tray_menu() const;
  bool restarted() const;

 protected:
  using App::App;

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
  void on_emit(std::string_view event, std::string_view payload_json) override;
  bool window_ops_need_main_thread() const override { return false; }

 private:
  void record(std::string line);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool quit_ = false;
  std::vector<std::string> timeline_;
  std::map<std::string, FakeWindow> windows_;
  std::optional<std::vector<MenuItem>> tray_menu_;
  bool restarted_ = false;
};

}  // namespace kestro::desktop::headless
