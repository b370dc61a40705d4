#pragma once
// The desktop framework's application: built from an AppBuilder (plug-ins, one set-up step, the
// window-event handler, the command handler) and a Context, then run. The public operations here do
// what every backend shares (argument checks, permissions, posting to the main thread, the bridge
// protocol) and call one protected hook each, which a backend (GTK, headless) implements.
//
// Threads: the thread that calls run() is the main thread. Set-up, window and run events, tray handlers
// and synchronous commands run there; spawn() runs work on the framework's worker threads; every
// operation below may be called from any thread unless it says otherwise.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/desktop/context.hpp"
#include "platform/desktop/events.hpp"
#include "platform/desktop/invoke.hpp"
#include "platform/desktop/task.hpp"
#include "platform/desktop/url_opener.hpp"

namespace kestro::desktop {

class App;
class WorkerPool;

// A handle on a window by its label; operations on a window that no longer exists fail.
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  App& app() const { return *app_; }

  tl::expected<void, std::string> show() const;
  tl::expected<void, std::string> hide() const;
  tl::expected<void, std::string> unminimize() const;
  tl::expected<void, std::string> set_focus() const;
  tl::expected<void, std::string> set_title(std::string title) const;
  // From another thread these wait for the main thread's answer.
  tl::expected<bool, std::string> is_visible() const;
  tl::expected<std::string, std::string> title() const;

 private:
  App* app_;
  std::string label_;
};

// A plug-in: its framework commands are "plugin:<name>|<command>"; its settings are the context's
// plugin_settings[name]. Plug-ins are set up in registration order before the application's set-up step.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual tl::expected<void, std::string> setup(App& app) {
    (void)app;
    return {};
  }
  // Offered every admitted "plugin:<name>|..." call; returns whether it took the call.
  virtual bool on_command(Invoke& invoke) {
    (void)invoke;
    return false;
  }
  // The application's set-up step has finished: the loop runs next. Work a plug-in held back until
  // the application could take it (launches, links) goes out from here.
  virtual void on_ready(App& app) { (void)app; }
  virtual void on_run_event(App& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }
};

using SetupFn = std::function<tl::expected<void, std::string>(App&)>;
using WindowEventFn = std::function<void(Window&, WindowEvent&)>;
// Returns whether it recognised the name; a recognised call has been (or will be) answered by it.
using InvokeHandler = std::function<bool(Invoke&)>;
using RunEventFn = std::function<void(App&, const RunEvent&)>;

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& setup(SetupFn setup);
  AppBuilder& on_window_event(WindowEventFn handler);
  AppBuilder& invoke_handler(InvokeHandler handler);

 private:
  friend class App;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupFn setup_;
  WindowEventFn window_event_;
  InvokeHandler invoke_handler_;
};

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  virtual ~App();

  const Context& context() const { return context_; }
  // The plug-in's settings from the context (null when it has none).
  const nlohmann::json& plugin_config(std::string_view name) const;

  // Application state, one object per type. manage() keeps the first object registered for a type.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::scoped_lock lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::scoped_lock lock(state_mutex_);
    const auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

  std::optional<Window> window(std::string_view label);
  std::vector<std::string> window_labels() const;

  // Sends the event to every listener the pages registered for its name, in every window.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit_json(std::string_view event, std::string payload_json);
  // Calls a callback the page registered (transformCallback) in one window: channels use this.
  void send_callback(std::string_view window_label, std::uint64_t callback_id, std::string payload_json);

  bool is_main_thread() const;
  // Runs fn on the main thread, after everything posted before it. Work posted after the run loop
  // ended is dropped; the result says whether fn was queued.
  bool run_on_main_thread(Task fn);
  // Runs fn on a worker thread; a new thread is started when all are busy, so slow work never holds
  // up other work. A task that takes a std::stop_token gets one that the exit requests (pass it to
  // HTTP transfers and model calls); the exit waits about two seconds for running tasks.
  void spawn(Task fn);
  // The token every spawned task gets.
  std::stop_token worker_stop_token() const;

  // The run loop: creates the configured windows, sets up the plug-ins and the application, then runs
  // until an exit request; returns the exit code. A failed set-up ends it with code 1.
  int run(RunEventFn handler = {});
  // Ends the run loop with the code (ExitRequested, then Exit are delivered first).
  void exit(int code);
  // Ends the run loop with kRestartExitCode; once Exit has been delivered the process starts anew.
  void restart();

  tl::expected<void, std::string> set_tray(TraySpec spec);
  tl::expected<void, std::string> set_dock_visibility(bool visible);
  // Never waits for the notification service: the result says whether the notification was sent (or
  // posted to the main thread), and a failure to show it is logged, as for dock and tray.
  tl::expected<void, std::string> notify(std::string title, std::string body);
  // Never waits: `done` gets the outcome, on the main thread (or on the caller's when the loop is gone),
  // once the notification service has answered.
  using NotifyDone = std::function<void(tl::expected<void, std::string> result)>;
  void notify(std::string title, std::string body, NotifyDone done);

  // Opens the address in the user's default browser (the system opener unless one was set).
  tl::expected<void, std::string> open_url(const std::string& url);
  void set_url_opener(std::shared_ptr<UrlOpener> opener);

 protected:
  App(AppBuilder builder, Context context);

  // Backend hooks. Window hooks run on the main thread and get a label that names an existing window.
  virtual void wake_main_impl() = 0;  // work was posted: make the main loop call run_posted_tasks()
  virtual void run_loop_impl() = 0;   // blocks until quit_loop_impl()
  virtual void quit_loop_impl() = 0;
  virtual tl::expected<void, std::string> create_window_impl(const WindowSettings& settings) = 0;
  virtual void destroy_window_impl(const std::string& label) = 0;
  virtual void show_impl(const std::string& label) = 0;
  virtual void hide_impl(const std::string& label) = 0;
  virtual void unminimize_impl(const std::string& label) = 0;
  virtual void focus_impl(const std::string& label) = 0;
  virtual void set_title_impl(const std::string& label, const std::string& title) = 0;
  virtual bool is_visible_impl(const std::string& label) = 0;
  virtual std::string title_impl(const std::string& label) = 0;
  virtual void eval_impl(const std::string& label, const std::string& script) = 0;
  virtual tl::expected<void, std::string> set_tray_impl(const TraySpec& spec) = 0;
  virtual tl::expected<void, std::string> set_dock_visibility_impl(bool visible) = 0;
  // Returns at once; `done` is called on the main thread when the outcome is known.
  virtual void notify_impl(const std::string& title, const std::string& body, NotifyDone done) = 0;
  virtual void restart_process_impl() = 0;  // after Exit; returns only when the restart failed
  virtual void on_emit(std::string_view event, std::string_view payload_json) {
    (void)event;
    (void)payload_json;
  }
  // Whether window hooks must run on the main thread (a real toolkit) or may run on the caller's.
  virtual bool window_ops_need_main_thread() const { return true; }

  // Called by backends, on the main thread.
  void run_posted_tasks();
  // A message the page posted through the bridge; dropped unless the page is one of ours.
  void receive_page_message(const std::string& window_label, Origin origin, std::string_view text);
  // The page of a window starts loading anew: its event listeners go with the old page.
  void page_load_started(const std::string& window_label);
  // The user asked to close the window; returns whether the close was prevented.
  bool close_requested(const std::string& window_label);
  void window_destroyed(const std::string& window_label);
  void tray_menu_chosen(const std::string& item_id);
  void tray_pointer(const TrayPointerEvent& event);
  // Ends the run loop as an exit request without a code (a signal, the last window gone).
  void request_exit(std::optional<int> code);
  // Dispatches one call: framework commands after the permission check, others to the handler.
  void dispatch(Invoke invoke);
  // Marks the loop as ready and runs the set-up steps; false when one failed (already reported).
  bool start();
  // Delivers Exit, closes the main queue, destroys the windows; restarts when asked.
  int finish();
  // Stops the worker threads, waiting at most about two seconds for running tasks; backends call it
  // first in their destructor.
  void stop_workers();
  bool started() const { return started_; }

 private:
  friend class Window;
  friend class Invoke;

  struct Listener {
    std::string window_label;
    std::uint64_t page_load = 0;  // the page that registered it
    std::string event;
    std::uint64_t handler = 0;
  };

  tl::expected<void, std::string> window_op(const std::string& label, std::function<void(const std::string&)> op);
  template <class R>
  tl::expected<R, std::string> window_query(const std::string& label, std::function<R(const std::string&)> query);
  bool has_window(const std::string& label) const;
  void eval(const std::string& label, std::string script);
  // Runs the script only while the window still shows the page load that asked for it: a reloaded page
  // numbers its calls and callbacks from 1 again, so an answer meant for the old page must not reach it.
  void eval_in_page(const std::string& label, std::uint64_t page_load, std::string script);
  std::uint64_t current_page_load(const std::string& label);
  void route(Invoke& invoke);
  bool handle_framework_command(Invoke& invoke);
  void event_listen(Invoke& invoke);
  void event_unlisten(Invoke& invoke);
  void post_exit_request(std::optional<int> code, bool restart);
  void handle_exit_request(std::optional<int> code, bool restart);
  void deliver_run_event(const RunEvent& event);

  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupFn setup_;
  WindowEventFn window_event_;
  InvokeHandler invoke_handler_;
  RunEventFn run_event_;

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;

  mutable std::mutex windows_mutex_;
  std::vector<std::string> windows_;

  std::mutex listeners_mutex_;
  std::vector<std::pair<std::uint64_t, Listener>> listeners_;  // by event id
  std::uint64_t next_event_id_ = 1;
  std::map<std::string, std::uint64_t, std::less<>> page_loads_;  // by window label

  std::mutex queue_mutex_;
  std::deque<Task> queue_;
  bool queue_closed_ = false;

  std::atomic<std::thread::id> main_thread_{};
  bool started_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  std::atomic<bool> restart_requested_{false};

  std::shared_ptr<const TraySpec> tray_;  // main thread only
  std::mutex opener_mutex_;
  std::shared_ptr<UrlOpener> opener_;
  std::unique_ptr<WorkerPool> workers_;
};

template <class T>
tl::expected<std::shared_ptr<T>, std::string> Invoke::state(std::string_view key) const {
  if (auto value = app_->state<T>()) return value;
  return tl::unexpected(state_not_managed_text(key, name_));
}

}  // namespace kestro::desktop
