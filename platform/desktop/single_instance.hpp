#pragma once
// One running instance per user: the first launch holds an advisory lock and listens on a Unix
// socket, both in a private directory under $XDG_RUNTIME_DIR; a later launch of the same user hands
// its arguments and working directory over that socket and ends. The listener admits only peers of
// its own user and messages up to kMaxLaunchBytes, serves up to kMaxServedConnections peers at once,
// each within its own bound, so a peer that holds its connection open without sending keeps no other
// launch out, and keeps what arrives until the application can take it (the set-up step has
// finished), so no launch is dropped while the application starts.
//
// Arguments are handed over as they are; they may carry secrets (a sign-in code), so nothing here
// logs or prints them.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "platform/desktop/app.hpp"

namespace kestro::desktop {

struct Launch {
  std::vector<std::string> args;  // the program path first
  std::string cwd;

  // This process's arguments (from main) and working directory.
  static Launch current(int argc, char** argv);
};

// A launch message may hold this many bytes: arguments of a launch are a few links and paths.
inline constexpr std::size_t kMaxLaunchBytes = 64 * 1024;
// Launches kept while the application starts; more are refused, not dropped unseen.
inline constexpr std::size_t kMaxQueuedLaunches = 64;
// Peers served at once; further ones wait in the socket's listen queue.
inline constexpr std::size_t kMaxServedConnections = 8;

// $XDG_RUNTIME_DIR/<name> (or, when the variable is unset, /tmp/runtime-<uid>/<name>), created mode
// 0700; refused unless the directory and its parent belong to this user and admit no one else.
tl::expected<std::filesystem::path, std::string> instance_dir(std::string_view name);

// The first instance's side: the lock, the listening socket and the thread that accepts launches.
class InstanceListener {
 public:
  using Sink = std::function<void(Launch)>;

  // Takes over the held lock, the listening socket bound at `socket_path` and starts accepting.
  InstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // From now on each launch goes to the sink, one after the other on the listener's thread, the
  // ones that came before first, in their order.
  void deliver_to(Sink sink);
  // Stops accepting and delivering; idempotent. Launches still queued are dropped.
  void stop();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  // One peer's connection, served on a thread of its own; the accept thread closes it once done.
  struct Connection {
    int fd;
    std::atomic<bool> done{false};
    std::thread thread;
    explicit Connection(int peer) : fd(peer) {}
  };

  void accept_loop();
  void start_serving(int peer);
  // Joins and closes the connections that are done, or all of them (cut short) when `all`.
  void reap(bool all);
  void serve(int peer);
  void flush();
  void wake();

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  std::mutex mutex_;
  std::deque<Launch> queued_;
  std::size_t confirming_ = 0;         // launches being confirmed, counted against kMaxQueuedLaunches
  std::list<Connection> connections_;  // the accept thread's own
  Sink sink_;
  bool stopped_ = false;
  std::thread thread_;
};

struct ClaimError {
  std::string text;
  bool holder_exists = false;  // another process holds the instance but did not take the launch
};

// Takes the instance in `dir`, or hands `launch` to the process that holds it: a listener when
// this process is the first, null when the holder took the launch.
tl::expected<std::unique_ptr<InstanceListener>, ClaimError> claim_instance(const std::filesystem::path& dir,
                                                                           const Launch& launch);
// Hands the launch to the listener at the socket; succeeds once the listener confirmed receipt.
tl::expected<void, std::string> hand_over(const std::filesystem::path& socket_path, const Launch& launch);

using SecondLaunchFn = std::function<void(App& app, Launch launch)>;

// The single-instance plug-in: each later launch reaches the handler on a worker thread, the ones
// that arrived during start-up once the set-up step has finished.
class SingleInstancePlugin final : public Plugin {
 public:
  // A null listener (the instance could not be set up) makes a plug-in that does nothing.
  SingleInstancePlugin(std::unique_ptr<InstanceListener> listener, SecondLaunchFn on_second_launch);
  ~SingleInstancePlugin() override;

  std::string name() const override { return "single-instance"; }
  void on_ready(App& app) override;
  void on_run_event(App& app, const RunEvent& event) override;

 private:
  std::unique_ptr<InstanceListener> listener_;
  SecondLaunchFn on_second_launch_;
};

// The plug-in for this process: when another instance of `name` runs, the launch goes to it and
// this process ends (status 0 once taken, 1 when the instance could not be reached). When the
// instance cannot be set up at all, the application runs without it and says so on standard error.
std::unique_ptr<SingleInstancePlugin> single_instance_plugin(std::string_view name, const Launch& launch,
                                                             SecondLaunchFn on_second_launch);

}  // namespace kestro::desktop
