/*
 * Implements the backend-independent half of the desktop application: window operations, page
 * commands, events, tray, notifications and the run loop. Calls from other threads become tasks in
 * one locked queue, which the main thread empties in run_posted_tasks; on the main thread, or with
 * a backend that doesn't need it, the hook is called directly. A page message is parsed, wrapped
 * with a responder bound to its page load, and routed to the application's handler, the built-in
 * commands or a plug-in. start must record the main thread before set-up code runs, and finish
 * closes the queue before the windows are destroyed.
 */
#include "platform/desktop/app.hpp"

#include <algorithm>
#include <cstdio>
#include <future>

#include <fmt/format.h>

#include "platform/desktop/bridge.hpp"
#include "platform/desktop/worker_pool.hpp"
#include "platform/log/log.hpp"

namespace kestro::desktop {
namespace {

// Worker threads kept waiting for work; the pool starts more whenever all are busy.
std::size_t kept_idle_workers() {
  const auto hardware = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which becomes 2 here; 6 stays 6
  // and 16 becomes 8.
  return std::clamp<std::size_t>(hardware, 2, 8);
}

// Calls posted to the main thread without a caller waiting for them report their failure here.
constexpr std::string_view kLogTarget = "desktop";

void log_failure(std::string_view what, const tl::expected<void, std::string>& result) {
  if (!result) log::warn(kLogTarget, fmt::format("{} failed: {}", what, result.error()));
}

std::string window_missing(const std::string& label) { return fmt::format("window not found: {}", label); }

const std::string kEventLoopGone = "the event loop is not running";

}  // namespace

// --- Window ---------------------------------------------------------------------------------------

tl::expected<void, std::string> Window::show() const {
  // The lambda captures the App pointer rather than this Window, because it may run from the queue
  // after the handle has gone. The other operations below do the same.
  return app_->window_op(label_, [app = app_](const std::string& l) { app->show_impl(l); });
}
tl::expected<void, std::string> Window::hide() const {
  return app_->window_op(label_, [app = app_](const std::string& l) { app->hide_impl(l); });
}
tl::expected<void, std::string> Window::unminimize() const {
  return app_->window_op(label_, [app = app_](const std::string& l) { app->unminimize_impl(l); });
}
tl::expected<void, std::string> Window::set_focus() const {
  return app_->window_op(label_, [app = app_](const std::string& l) { app->focus_impl(l); });
}
tl::expected<void, std::string> Window::set_title(std::string title) const {
  return app_->window_op(
      label_, [app = app_, title = std::move(title)](const std::string& l) { app->set_title_impl(l, title); });
}
tl::expected<bool, std::string> Window::is_visible() const {
  return app_->window_query<bool>(label_, [app = app_](const std::string& l) { return app->is_visible_impl(l); });
}
tl::expected<std::string, std::string> Window::title() const {
  return app_->window_query<std::string>(label_, [app = app_](const std::string& l) { return app->title_impl(l); });
}

// --- AppBuilder -----------------------------------------------------------------------------------

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventFn handler) {
  window_event_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

// --- App ------------------------------------------------------------------------------------------

App::App(AppBuilder builder, Context context)
    : context_(std::move(context)),
      plugins_(std::move(builder.plugins_)),
      setup_(std::move(builder.setup_)),
      window_event_(std::move(builder.window_event_)),
      invoke_handler_(std::move(builder.invoke_handler_)),
      workers_(std::make_unique<WorkerPool>(kept_idle_workers())) {}

// By now the backend's part of the object is already destroyed, so a task still running could no
// longer reach its hooks. That is why backends stop the workers first in their own destructors.
App::~App() { stop_workers(); }

void App::stop_workers() {
  if (workers_) workers_->stop();
}

const nlohmann::json& App::plugin_config(std::string_view name) const {
  // Static because the function returns a reference, which must outlive the call. A
  // default-constructed json is null.
  static const nlohmann::json kNone;
  if (!context_.plugin_settings.is_object()) return kNone;
  const auto found = context_.plugin_settings.find(name);
  return found == context_.plugin_settings.end() ? kNone : *found;
}

// The answer can be out of date once the lock is released, so queued work asks again on the main
// thread, where it is about to use the window.
bool App::has_window(const std::string& label) const {
  std::scoped_lock lock(windows_mutex_);
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::optional<Window> App::window(std::string_view label) {
  std::string name{label};
  if (!has_window(name)) return std::nullopt;
  return Window(*this, std::move(name));
}

std::vector<std::string> App::window_labels() const {
  std::scoped_lock lock(windows_mutex_);
  return windows_;
}

// Until start() stores the id, main_thread_ holds the default id, which no running thread has, so
// the answer is false everywhere.
bool App::is_main_thread() const { return main_thread_.load() == std::this_thread::get_id(); }

bool App::run_on_main_thread(Task fn) {
  {
    // The closed check and the push share one lock, so finish() cannot close the queue between
    // them. A true result means queued, not run: finish() may still drop the task.
    std::scoped_lock lock(queue_mutex_);
    if (queue_closed_) return false;
    queue_.push_back(std::move(fn));
  }
  // Called after the lock is released, because the main thread needs the same mutex to take the
  // task.
  wake_main_impl();
  return true;
}

// Takes one task at a time and runs it without the lock, so a task may post further work without
// deadlocking. Work posted that way is run in this same call, which returns only once the queue is
// found empty.
void App::run_posted_tasks() {
  while (true) {
    Task task;
    {
      std::scoped_lock lock(queue_mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Posted work answers for itself; the loop goes on.
    }
  }
}

void App::spawn(Task fn) {
  if (workers_) workers_->post(std::move(fn));
}

std::stop_token App::worker_stop_token() const { return workers_ ? workers_->stop_token() : std::stop_token{}; }

// Success has two meanings: run inline, the operation has been carried out; from another thread,
// it has only been queued. A hide() from a worker can thus succeed although the window disappears
// before its turn.
tl::expected<void, std::string> App::window_op(const std::string& label, std::function<void(const std::string&)> op) {
  if (!has_window(label)) return tl::unexpected(window_missing(label));
  if (!window_ops_need_main_thread() || is_main_thread()) {
    op(label);
    return {};
  }
  const bool queued = run_on_main_thread([this, label, op = std::move(op)] {
    // The window may have been destroyed between posting and running, and the hooks expect a label
    // that names an existing window.
    if (has_window(label)) op(label);
  });
  if (!queued) return tl::unexpected(kEventLoopGone);
  return {};
}

template <class R>
tl::expected<R, std::string> App::window_query(const std::string& label, std::function<R(const std::string&)> query) {
  if (!has_window(label)) return tl::unexpected(window_missing(label));
  // The main thread has to answer directly: if it queued the question and waited, it would be
  // waiting for itself.
  if (!window_ops_need_main_thread() || is_main_thread()) return query(label);
  auto promise = std::make_shared<std::promise<tl::expected<R, std::string>>>();
  auto answer = promise->get_future();
  const bool queued = run_on_main_thread([this, label, query = std::move(query), promise] {
    if (has_window(label)) {
      promise->set_value(query(label));
    } else {
      promise->set_value(tl::unexpected(window_missing(label)));
    }
  });
  if (!queued) return tl::unexpected(kEventLoopGone);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return tl::unexpected(kEventLoopGone);  // the loop ended with the question still queued
  }
}

void App::eval(const std::string& label, std::string script) {
  (void)window_op(label, [this, script = std::move(script)](const std::string& l) { eval_impl(l, script); });
}

void App::eval_in_page(const std::string& label, std::uint64_t page_load, std::string script) {
  // Checked where the script runs (the main thread), where page loads also start.
  (void)window_op(label, [this, page_load, script = std::move(script)](const std::string& l) {
    // If load 3 asked and the page has since been reloaded, the count is 4 and the script is
    // skipped.
    if (current_page_load(l) == page_load) eval_impl(l, script);
  });
}

std::uint64_t App::current_page_load(const std::string& label) {
  std::scoped_lock lock(listeners_mutex_);
  const auto found = page_loads_.find(label);
  // 0 stands for a window that has not reported a page load; the first reported load is 1.
  return found == page_loads_.end() ? 0 : found->second;
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // handler would throw out of emit.
  emit_json(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void App::emit_json(std::string_view event, std::string payload_json) {
  struct Delivery {
    std::string label;
    std::uint64_t page_load;
    std::string script;
  };
  // Scripts are collected under the lock and sent after it is released. eval_in_page may run
  // inline and reads the page load under the same non-recursive mutex, so sending from inside the
  // loop would deadlock.
  std::vector<Delivery> deliveries;
  {
    std::scoped_lock lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event != event) continue;
      // Built separately for each listener, because the envelope carries the listener's own id and
      // the script names its handler.
      deliveries.push_back(
          {listener.window_label, listener.page_load,
           bridge::callback_script(listener.handler, bridge::event_envelope(event, id, payload_json))});
    }
  }
  // Reached even when no listener matched, so a backend's hook sees each emitted event.
  on_emit(event, payload_json);
  for (auto& delivery : deliveries) eval_in_page(delivery.label, delivery.page_load, std::move(delivery.script));
}

void App::send_callback(std::string_view window_label, std::uint64_t callback_id, std::string payload_json) {
  eval(std::string(window_label), bridge::callback_script(callback_id, payload_json));
}

// --- Commands -------------------------------------------------------------------------------------

void App::receive_page_message(const std::string& window_label, Origin origin, std::string_view text) {
  if (origin != Origin::Local) return;  // the bridge answers the application's own pages only
  // Read before the command runs, so the reply stays tied to the page that asked even if a reload
  // happens meanwhile.
  const std::uint64_t page_load = current_page_load(window_label);
  auto call = bridge::parse_call(text);
  if (!call) {
    // Without an id the page could not match a reply to a call, so such a message is dropped
    // unanswered.
    if (call.error().id) {
      eval_in_page(window_label, page_load, bridge::reply_script(*call.error().id, false, call.error().reason));
    }
    return;
  }
  // Holds copies of the label, page load and call id, so a handler can answer later, after this
  // function has returned.
  Responder responder([this, window_label, page_load, id = call->id](bool ok, std::string payload) {
    eval_in_page(window_label, page_load, bridge::reply_script(id, ok, payload));
  });
  dispatch(Invoke(*this, window_label, origin, std::move(call->cmd), std::move(call->args), std::move(responder)));
}

void App::dispatch(Invoke invoke) {
  try {
    route(invoke);
  } catch (const std::exception& error) {
    // A handler's fault must not unwind into the toolkit's callbacks; the call still gets its one answer.
    if (!invoke.answered()) invoke.reject(fmt::format("command {} failed: {}", invoke.name(), error.what()));
  } catch (...) {
    if (!invoke.answered()) invoke.reject(fmt::format("command {} failed", invoke.name()));
  }
}

void App::route(Invoke& invoke) {
  // A copy, because the error texts below are built after handlers have had the invoke, and group
  // is a view into this string.
  const std::string name = invoke.name();
  if (!is_framework_command(name)) {
    if (invoke.origin() != Origin::Local) {
      invoke.reject(fmt::format("Command {} not allowed by ACL", name));
      return;
    }
    if (invoke_handler_ && invoke_handler_(invoke)) return;
    // A handler may return false and yet have answered already; a call must not be answered twice.
    if (!invoke.answered()) invoke.reject(fmt::format("Command {} not found", name));
    return;
  }
  // The permission check comes before both the built-in commands and the plug-ins, so neither sees
  // a call that was refused.
  if (auto admitted = check_framework_command(context_.permissions, name, invoke.window_label(), invoke.origin());
      !admitted) {
    invoke.reject(admitted.error());
    return;
  }
  if (handle_framework_command(invoke)) return;
  const auto group_end = name.find('|');
  // For plugin:event|listen the bar is at index 12; cutting off the seven characters of plugin:
  // leaves the five of event. A name without a bar gives an empty group.
  const auto group =
      group_end == std::string::npos
          ? std::string_view{}
          : std::string_view(name).substr(kFrameworkCommandPrefix.size(), group_end - kFrameworkCommandPrefix.size());
  for (auto& plugin : plugins_) {
    // A plug-in with the right name may still decline by returning false; the search then goes on
    // to the next one.
    if (plugin->name() == group && plugin->on_command(invoke)) return;
  }
  // Admitted by the permissions but served by nothing in this shell.
  if (!invoke.answered()) invoke.reject(fmt::format("Command {} not supported", name));
}

bool App::handle_framework_command(Invoke& invoke) {
  const std::string& name = invoke.name();
  if (name == "plugin:app|version") {
    invoke.resolve(context_.version);
    return true;
  }
  if (name == "plugin:window|set_title" || name == "plugin:window|is_visible") {
    auto label = invoke.optional_arg<std::string>("label");
    if (!label) {
      invoke.reject(label.error());
      return true;
    }
    // Without a label the call is about the window it came from. The handle is made without
    // checking that the window exists; is_visible and set_title return the error for an unknown
    // label.
    const Window target(*this, label->value_or(invoke.window_label()));
    if (name == "plugin:window|is_visible") {
      invoke.respond(target.is_visible());
      return true;
    }
    auto title = invoke.arg<std::string>("value");
    if (!title) {
      invoke.reject(title.error());
      return true;
    }
    invoke.respond(target.set_title(std::move(*title)));
    return true;
  }
  if (name == "plugin:event|listen") {
    event_listen(invoke);
    return true;
  }
  if (name == "plugin:event|unlisten") {
    event_unlisten(invoke);
    return true;
  }
  // Not a built-in command: route() goes on to the plug-ins.
  return false;
}

namespace {

tl::expected<void, std::string> check_event_name(std::string_view event) {
  const bool valid = !event.empty() && std::all_of(event.begin(), event.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
  if (valid) return {};
  return tl::unexpected(fmt::format(
      "invalid event name `{}`: only letters, digits and the characters '-', '/', ':' and '_' are allowed", event));
}

}  // namespace

void App::event_listen(Invoke& invoke) {
  auto event = invoke.arg<std::string>("event");
  if (!event) return invoke.reject(event.error());
  if (auto valid = check_event_name(*event); !valid) return invoke.reject(valid.error());
  auto handler = invoke.arg<std::uint64_t>("handler");
  if (!handler) return invoke.reject(handler.error());
  // Every event this framework sends goes to all listeners, so the target (always "Any") changes nothing.
  std::uint64_t id = 0;
  {
    // Id, page load and list entry are handled under one lock, so a reload happens either wholly
    // before the registration or wholly after it, in which case it removes the new entry.
    std::scoped_lock lock(listeners_mutex_);
    id = next_event_id_++;
    const auto load = page_loads_.find(invoke.window_label());
    listeners_.emplace_back(
        id, Listener{invoke.window_label(), load == page_loads_.end() ? 0 : load->second, std::move(*event), *handler});
  }
  // Answered outside the lock, since the reply goes through eval_in_page, which locks
  // listeners_mutex_ again.
  invoke.resolve(id);
}

void App::event_unlisten(Invoke& invoke) {
  auto event = invoke.arg<std::string>("event");
  if (!event) return invoke.reject(event.error());
  auto id = invoke.arg<std::uint64_t>("eventId");
  if (!id) return invoke.reject(id.error());
  {
    std::scoped_lock lock(listeners_mutex_);
    // Id and event name must both match. Finding nothing is no error; the call resolves with null
    // either way.
    std::erase_if(listeners_, [&](const auto& entry) { return entry.first == *id && entry.second.event == *event; });
  }
  invoke.resolve(nullptr);
}

void App::page_load_started(const std::string& window_label) {
  std::scoped_lock lock(listeners_mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window_label == window_label; });
  // A new entry starts at 0, so the first load gets 1. Entries are never removed, so a window
  // created again under an old label continues the count and cannot match scripts meant for its
  // predecessor.
  ++page_loads_[window_label];
}

// --- Windows, tray, dock, notifications ------------------------------------------------------------

bool App::close_requested(const std::string& window_label) {
  WindowEvent event;
  Window window(*this, window_label);
  // Called synchronously, because the backend needs the handler's decision as this function's
  // return value.
  if (window_event_) window_event_(window, event);
  return event.close_prevented;
}

void App::window_destroyed(const std::string& window_label) {
  bool last = false;
  {
    std::scoped_lock lock(windows_mutex_);
    const auto before = windows_.size();
    std::erase(windows_, window_label);
    // True only for the call that empties the list. With one window the size goes from 1 to 0 and
    // an exit is requested; a repeated report finds 0 before and asks for nothing.
    last = before > 0 && windows_.empty();
  }
  // A destroyed window is treated like a reload: its listeners go, and scripts still queued for
  // its page no longer match.
  page_load_started(window_label);
  if (last) request_exit(std::nullopt);
}

tl::expected<void, std::string> App::set_tray(TraySpec spec) {
  // Shared, so the queued task and later tray_ can hold the same spec without copying its
  // handlers.
  auto shared = std::make_shared<const TraySpec>(std::move(spec));
  if (!window_ops_need_main_thread() || is_main_thread()) {
    if (auto made = set_tray_impl(*shared); !made) return made;
    // Stored only after the backend accepted the icon, so a failed change leaves the previous
    // handlers in force.
    tray_ = std::move(shared);
    return {};
  }
  const bool queued = run_on_main_thread([this, shared] {
    auto made = set_tray_impl(*shared);
    if (made) tray_ = shared;
    log_failure("setting the tray icon", made);
  });
  if (!queued) return tl::unexpected(kEventLoopGone);
  return {};
}

void App::tray_menu_chosen(const std::string& item_id) {
  // The local copy keeps the spec alive while its handler runs, even if that handler calls
  // set_tray and replaces tray_.
  if (auto tray = tray_; tray && tray->on_menu) tray->on_menu(*this, item_id);
}

void App::tray_pointer(const TrayPointerEvent& event) {
  if (auto tray = tray_; tray && tray->on_pointer) tray->on_pointer(*this, event);
}

tl::expected<void, std::string> App::set_dock_visibility(bool visible) {
  if (!window_ops_need_main_thread() || is_main_thread()) return set_dock_visibility_impl(visible);
  if (!run_on_main_thread(
          [this, visible] { log_failure("changing the dock icon's visibility", set_dock_visibility_impl(visible)); })) {
    return tl::unexpected(kEventLoopGone);
  }
  return {};
}

tl::expected<void, std::string> App::notify(std::string title, std::string body) {
  // Nobody waits for this outcome: a failure is logged when it is known.
  NotifyDone log_outcome = [](tl::expected<void, std::string> shown) { log_failure("showing a notification", shown); };
  if (!window_ops_need_main_thread() || is_main_thread()) {
    notify_impl(title, body, std::move(log_outcome));
    return {};
  }
  if (!run_on_main_thread([this, title = std::move(title), body = std::move(body), log_outcome] {
        notify_impl(title, body, log_outcome);
      })) {
    return tl::unexpected(kEventLoopGone);
  }
  return {};
}

void App::notify(std::string title, std::string body, NotifyDone done) {
  // Calling an empty std::function throws, so a missing callback goes to the overload that logs
  // failures instead.
  if (!done) {
    (void)notify(std::move(title), std::move(body));
    return;
  }
  if (!window_ops_need_main_thread() || is_main_thread()) {
    notify_impl(title, body, std::move(done));
    return;
  }
  // Shared between the queued task and the line after it, which still needs the callback if the
  // queue turns out to be closed.
  auto shared_done = std::make_shared<NotifyDone>(std::move(done));
  const bool queued = run_on_main_thread([this, title = std::move(title), body = std::move(body), shared_done] {
    notify_impl(title, body, std::move(*shared_done));
  });
  if (!queued) (*shared_done)(tl::unexpected(kEventLoopGone));
}

tl::expected<void, std::string> App::open_url(const std::string& url) {
  std::shared_ptr<UrlOpener> opener;
  {
    std::scoped_lock lock(opener_mutex_);
    if (!opener_) opener_ = std::make_shared<SystemUrlOpener>();
    // Copied so that the lock is not held while the address opens; set_url_opener can swap the
    // opener meanwhile, and this call keeps the old one alive until it is done.
    opener = opener_;
  }
  return opener->open(url);
}

void App::set_url_opener(std::shared_ptr<UrlOpener> opener) {
  std::scoped_lock lock(opener_mutex_);
  opener_ = std::move(opener);
}

// --- Run loop -------------------------------------------------------------------------------------

void App::exit(int code) { request_exit(code); }

void App::restart() { post_exit_request(kRestartExitCode, true); }

void App::request_exit(std::optional<int> code) { post_exit_request(code, false); }

void App::post_exit_request(std::optional<int> code, bool restart) {
  // Before the loop runs the request waits in the queue; after it ended there is nothing left to end.
  (void)run_on_main_thread([this, code, restart] { handle_exit_request(code, restart); });
}

// Runs as a posted task, so requests are handled one by one in the order they were queued. After
// exit(3) followed by restart(), the code stays 3 and nothing restarts.
void App::handle_exit_request(std::optional<int> code, bool restart) {
  if (exiting_) return;  // the first request wins, restart or not
  exiting_ = true;
  exit_code_ = code.value_or(0);
  restart_requested_ = restart;
  // The event carries the original optional, so handlers can tell a request without a code from an
  // explicit 0, although both end with 0. An exit() called from a handler here is only queued, and
  // exiting_ makes it a no-op.
  deliver_run_event(RunEvent{RunEvent::Kind::ExitRequested, code});
  quit_loop_impl();
}

void App::deliver_run_event(const RunEvent& event) {
  for (auto& plugin : plugins_) plugin->on_run_event(*this, event);
  if (run_event_) run_event_(*this, event);
}

bool App::start() {
  if (started_) return true;
  started_ = true;
  // Must come before windows and set-up steps: a step that asks is_visible() would otherwise not
  // be recognised as the main thread, and would wait for a queue that only it can empty.
  main_thread_ = std::this_thread::get_id();
  for (const auto& settings : context_.windows) {
    if (!settings.create) continue;
    if (auto made = create_window_impl(settings); !made) {
      std::fprintf(stderr, "desktop: creating window %s failed: %s\n", settings.label.c_str(), made.error().c_str());
      return false;
    }
    {
      std::scoped_lock lock(windows_mutex_);
      // Added only once creation has succeeded, so windows_ does not list a label that has no
      // window behind it.
      windows_.push_back(settings.label);
    }
    if (settings.visible) show_impl(settings.label);  // windows are created hidden
  }
  for (auto& plugin : plugins_) {
    if (auto ready = plugin->setup(*this); !ready) {
      std::fprintf(stderr, "desktop: setting up plug-in %s failed: %s\n", plugin->name().c_str(),
                   ready.error().c_str());
      return false;
    }
  }
  if (setup_) {
    if (auto ready = setup_(*this); !ready) {
      std::fprintf(stderr, "desktop: application set-up failed: %s\n", ready.error().c_str());
      return false;
    }
  }
  // Runs only after each set-up step has succeeded. Tasks posted during set-up are still waiting,
  // since the loop starts after this.
  for (auto& plugin : plugins_) plugin->on_ready(*this);
  return true;
}

int App::run(RunEventFn handler) {
  run_event_ = std::move(handler);
  if (!start()) {
    exit_code_ = 1;
    restart_requested_ = false;
    // Without this, finish() would take the end for one without a request and reset the code from
    // 1 to 0. finish() also destroys the windows made before the failure.
    exiting_ = true;
    return finish();
  }
  run_loop_impl();
  return finish();
}

int App::finish() {
  if (!exiting_) exit_code_ = 0;  // the loop ended without a request (its toolkit quit)
  // Running work starts winding down now (transfers abort, waits end); stop_workers waits for it.
  if (workers_) workers_->request_stop();
  deliver_run_event(RunEvent{RunEvent::Kind::Exit, std::nullopt});
  std::deque<Task> dropped;
  {
    std::scoped_lock lock(queue_mutex_);
    queue_closed_ = true;
    // Swapped out so that the tasks are destroyed without the lock: destroying what they captured
    // may run code that posts again, which now simply gets false.
    dropped.swap(queue_);
  }
  dropped.clear();
  // Iterates over a copy, because a backend may report each destruction through window_destroyed,
  // which locks and changes windows_.
  for (const auto& label : window_labels()) destroy_window_impl(label);
  {
    std::scoped_lock lock(windows_mutex_);
    windows_.clear();
  }
  // Comes last, when Exit has been delivered and the windows are gone. The hook returns only if
  // the restart failed, and then the exit code is returned as usual.
  if (restart_requested_) restart_process_impl();
  return exit_code_;
}

}  // namespace kestro::desktop
