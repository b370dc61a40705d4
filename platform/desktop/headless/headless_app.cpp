/*
 * Stands in for a desktop by keeping windows, tray and restart as plain data and writing what the
 * framework asks for as lines in a timeline. Test calls such as invoke() or request_close() go
 * into the App base class, which reaches the fake desktop through the _impl overrides; these
 * change the state or add a line. One mutex guards that state, the timeline and the loop's flags.
 * It is not recursive, so code that holds it appends to timeline_ directly instead of calling
 * record(), and tasks and callbacks run with it released.
 */
#include "platform/desktop/headless/headless_app.hpp"

#include <fmt/format.h>

namespace kestro::desktop::headless {

// A failed answer's error text becomes a JSON string. With exceptions off, a payload that does not
// parse gives a discarded value instead of a throw.
nlohmann::json Answer::value() const {
  if (!ok) return nlohmann::json(payload);
  return nlohmann::json::parse(payload, nullptr, false);
}

std::unique_ptr<HeadlessApp> HeadlessApp::build(AppBuilder builder, Context context) {
  return std::unique_ptr<HeadlessApp>(new HeadlessApp(std::move(builder), std::move(context)));
}

// Runs while this class's members and overrides still exist; in App's destructor, virtual calls
// would no longer reach them.
HeadlessApp::~HeadlessApp() { stop_workers(); }

bool HeadlessApp::start_app() { return start(); }

void HeadlessApp::pump() { run_posted_tasks(); }

std::future<Answer> HeadlessApp::invoke(std::string name, nlohmann::json args, std::string window, Origin origin) {
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer. A call dropped unanswered still completes the future, with ok false, through
  // Responder's destructor.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  Responder responder([promise](bool ok, std::string payload) { promise->set_value(Answer{ok, std::move(payload)}); });
  dispatch(Invoke(*this, std::move(window), origin, std::move(name), std::move(args), std::move(responder)));
  return answer;
}

void HeadlessApp::post_from_page(const std::string& window, const std::string& text, Origin origin) {
  receive_page_message(window, origin, text);
}

void HeadlessApp::reload_page(const std::string& window) { page_load_started(window); }

bool HeadlessApp::request_close(const std::string& window) {
  // A close that is not prevented removes the fake window first and then tells the framework, so
  // window_destroyed() runs when the label is already gone.
  if (close_requested(window)) return true;
  destroy_window_impl(window);
  window_destroyed(window);
  return false;
}

// Models the user's action, so it adds no timeline line; an unknown label is ignored.
void HeadlessApp::minimize(const std::string& window) {
  std::scoped_lock lock(mutex_);
  if (auto found = windows_.find(window); found != windows_.end()) found->second.minimized = true;
}

void HeadlessApp::choose_tray_item(const std::string& id) { tray_menu_chosen(id); }

void HeadlessApp::tray_event(const TrayPointerEvent& event) { tray_pointer(event); }

void HeadlessApp::signal_exit() { request_exit(std::nullopt); }

std::vector<std::string> HeadlessApp::timeline() const {
  std::scoped_lock lock(mutex_);
  return timeline_;
}

void HeadlessApp::clear_timeline() {
  std::scoped_lock lock(mutex_);
  timeline_.clear();
}

std::optional<FakeWindow> HeadlessApp::fake_window(const std::string& label) const {
  std::scoped_lock lock(mutex_);
  const auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::vector<MenuItem>> HeadlessApp::tray_menu() const {
  std::scoped_lock lock(mutex_);
  return tray_menu_;
}

bool HeadlessApp::restarted() const {
  std::scoped_lock lock(mutex_);
  return restarted_;
}

void HeadlessApp::record(std::string line) {
  std::scoped_lock lock(mutex_);
  timeline_.push_back(std::move(line));
}

void HeadlessApp::wake_main_impl() {
  {
    std::scoped_lock lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void HeadlessApp::run_loop_impl() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // A wake sent while tasks run is kept in woken_, so the next wait returns at once. Quit is
      // looked at first, so a wake pending along with it starts no further pass.
      wake_.wait(lock, [this] { return woken_ || quit_; });
      if (quit_) return;
      woken_ = false;
    }
    run_posted_tasks();
  }
}

void HeadlessApp::quit_loop_impl() {
  {
    std::scoped_lock lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

tl::expected<void, std::string> HeadlessApp::create_window_impl(const WindowSettings& settings) {
  std::scoped_lock lock(mutex_);
  // Created hidden like the real backend; the framework shows "visible" windows next.
  windows_[settings.label] = FakeWindow{settings.title, false, false, false};
  timeline_.push_back(fmt::format("create {} {}x{}", settings.label, settings.width, settings.height));
  return {};
}

void HeadlessApp::destroy_window_impl(const std::string& label) {
  std::scoped_lock lock(mutex_);
  // A second destroy of the same label finds no entry and adds no line.
  if (windows_.erase(label) > 0) timeline_.push_back("destroy " + label);
}

void HeadlessApp::show_impl(const std::string& label) {
  std::scoped_lock lock(mutex_);
  windows_[label].visible = true;
  timeline_.push_back("show " + label);
}

void HeadlessApp::hide_impl(const std::string& label) {
  std::scoped_lock lock(mutex_);
  windows_[label].visible = false;
  // A hidden window loses its focus too; minimized stays as it was.
  windows_[label].focused = false;
  timeline_.push_back("hide " + label);
}

void HeadlessApp::unminimize_impl(const std::string& label) {
  std::scoped_lock lock(mutex_);
  windows_[label].minimized = false;
  timeline_.push_back("unminimize " + label);
}

void HeadlessApp::focus_impl(const std::string& label) {
  std::scoped_lock lock(mutex_);
  windows_[label].focused = true;
  timeline_.push_back("focus " + label);
}

void HeadlessApp::set_title_impl(const std::string& label, const std::string& title) {
  std::scoped_lock lock(mutex_);
  windows_[label].title = title;
  timeline_.push_back(fmt::format("title {} {}", label, title));
}

bool HeadlessApp::is_visible_impl(const std::string& label) {
  std::scoped_lock lock(mutex_);
  return windows_[label].visible;
}

std::string HeadlessApp::title_impl(const std::string& label) {
  std::scoped_lock lock(mutex_);
  return windows_[label].title;
}

void HeadlessApp::eval_impl(const std::string& label, const std::string& script) {
  record(fmt::format("eval {} {}", label, script));
}

tl::expected<void, std::string> HeadlessApp::set_tray_impl(const TraySpec& spec) {
  std::string items;
  // The entries open, separator and quit with a 32x32 icon give the line "tray 32x32 open,-,quit".
  for (const auto& item : spec.menu) {
    if (!items.empty()) items += ',';
    items += item.separator ? "-" : item.id;
  }
  std::scoped_lock lock(mutex_);
  tray_menu_ = spec.menu;
  timeline_.push_back(fmt::format("tray {}x{} {}", spec.icon_width, spec.icon_height, items));
  return {};
}

tl::expected<void, std::string> HeadlessApp::set_dock_visibility_impl(bool visible) {
  record(visible ? "dock shown" : "dock hidden");
  return {};
}

void HeadlessApp::notify_impl(const std::string& title, const std::string& body, NotifyDone done) {
  record(fmt::format("notify {} | {}", title, body));
  // Reports success at once on the calling thread; record() has released the mutex by then, so the
  // callback may call back into the app.
  done({});
}

void HeadlessApp::restart_process_impl() {
  std::scoped_lock lock(mutex_);
  restarted_ = true;
  timeline_.push_back("restart");
}

void HeadlessApp::on_emit(std::string_view event, std::string_view payload_json) {
  record(fmt::format("emit {} {}", event, payload_json));
}

}  // namespace kestro::desktop::headless
