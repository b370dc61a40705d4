/*
 * Lets one process per user hold a named instance and passes later launches to it.
 * single_instance_plugin finds a private directory and calls claim_instance, where a file lock
 * decides the role: the holder gets an InstanceListener, any other process sends its launch
 * through hand_over and ends. In the listener, an accept thread starts one thread per peer; these
 * read, confirm and queue launches, then wake the accept thread, which alone calls the sink. The
 * mutex guards the queue, the confirming count, the sink and the stop flag, while the connection
 * list belongs to the accept thread.
 */
#include "platform/desktop/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"

namespace kestro::desktop {
namespace {

constexpr char kAccepted = 1;
constexpr auto kPeerTimeout = std::chrono::seconds(1);
// The holder may be between taking the lock and listening: a second launch tries for about a second.
constexpr int kConnectAttempts = 40;
constexpr auto kConnectPause = std::chrono::milliseconds(25);

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, fs::os_error_text(errno)); }

// Owns one descriptor and closes it on every early return; release gives it up to a new owner,
// leaving -1 behind.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A directory of this user that no one else may enter; `fix_mode` narrows a looser mode of our own.
tl::expected<void, std::string> check_private_dir(const std::filesystem::path& dir, bool fix_mode) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in place of the directory fails the next
  // test.
  if (::lstat(dir.c_str(), &info) != 0) return tl::unexpected(errno_text(dir.string()));
  if (!S_ISDIR(info.st_mode)) return tl::unexpected(fmt::format("{} is not a directory", dir.string()));
  if (info.st_uid != ::geteuid()) return tl::unexpected(fmt::format("{} belongs to another user", dir.string()));
  // The mask keeps the group and other bits: 0750 leaves 050 and is narrowed or refused, while
  // 0700 leaves 0 and passes.
  if ((info.st_mode & 077) != 0) {
    if (!fix_mode || ::chmod(dir.c_str(), 0700) != 0) {
      return tl::unexpected(fmt::format("{} is open to other users", dir.string()));
    }
  }
  return {};
}

tl::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  // An existing entry is no error here, because the check that follows decides whether it is
  // usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(errno_text(dir.string()));
  return check_private_dir(dir, true);
}

tl::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison includes equality to leave room for the closing NUL: with Linux's 108-byte
  // field, 107 characters fit and 108 are refused.
  if (text.size() >= sizeof(address.sun_path)) return tl::unexpected(fmt::format("socket path too long: {}", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeouts(int fd) {
  timeval limit{};
  // Only whole seconds are carried over. A kPeerTimeout below one second would become 0, which
  // means no timeout at all to the socket.
  limit.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPeerTimeout).count();
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

// The kernel supplies the peer's user id, so the answer does not depend on anything the peer
// sends. A failed query counts as a different user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer) &&
         peer.uid == ::geteuid();
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the process. send may take only part of the bytes, hence the loop.
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

using Deadline = std::chrono::steady_clock::time_point;

// Waits for bytes to read until the deadline; a peer that trickles bytes gets no more time than one
// that sends nothing.
bool readable_by(int fd, Deadline deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The remaining time is recomputed on each pass, so interrupted polls do not extend the wait.
    // A remainder under one millisecond truncates to 0 and counts as expired.
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    return polled > 0;
  }
}

// Fills the whole buffer or fails; a peer that closes early yields 0 from recv and so false.
// Without a deadline, each recv is bounded only by the timeout set on the socket.
bool receive_exact(int fd, char* out, std::size_t size, std::optional<Deadline> deadline = std::nullopt) {
  while (size > 0) {
    if (deadline && !readable_by(fd, *deadline)) return false;
    const auto got = ::recv(fd, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The message: a 4-byte big-endian length, then the working directory and each argument, every
// one ended by a NUL (arguments and paths cannot hold one).
std::string encode(const Launch& launch) {
  // With directory "/a" and one argument "x", the body is 3 + 2 = 5 bytes and the header is 0, 0,
  // 0, 5.
  std::string body = launch.cwd + '\0';
  for (const auto& arg : launch.args) body += arg + '\0';
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string header{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                     static_cast<char>(size)};
  return header + body;
}

std::optional<Launch> decode(std::string_view body) {
  // The closing NUL guarantees that each find below succeeds, so end + 1 always moves forward. An
  // empty argument survives as an empty field.
  if (body.empty() || body.back() != '\0') return std::nullopt;
  Launch launch;
  bool first = true;
  for (std::size_t start = 0; start < body.size();) {
    const auto end = body.find('\0', start);
    std::string field(body.substr(start, end - start));
    if (first) {
      launch.cwd = std::move(field);
      first = false;
    } else {
      launch.args.push_back(std::move(field));
    }
    start = end + 1;
  }
  return launch;
}

// Flushes the stdio streams by hand because _exit skips that, along with static destructors and
// exit handlers.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

Launch Launch::current(int argc, char** argv) {
  Launch launch;
  for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
  std::error_code error;
  // When the directory cannot be read, the error overload gives an empty path instead of throwing,
  // and the launch carries an empty cwd.
  launch.cwd = std::filesystem::current_path(error).string();
  return launch;
}

tl::expected<std::filesystem::path, std::string> instance_dir(std::string_view name) {
  std::filesystem::path base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    base = runtime;
    if (!base.is_absolute()) return tl::unexpected(fmt::format("XDG_RUNTIME_DIR is not absolute: {}", runtime));
    // The session's runtime directory is only checked, and a loose mode is refused, not changed.
    // The fallback under the temporary directory is created here, so its mode may be narrowed.
    if (auto usable = check_private_dir(base, false); !usable) return tl::unexpected(usable.error());
  } else {
    base = std::filesystem::temp_directory_path() / fmt::format("runtime-{}", ::geteuid());
    if (auto made = make_private_dir(base); !made) return tl::unexpected(made.error());
  }
  auto dir = base / std::string(name);
  if (auto made = make_private_dir(dir); !made) return tl::unexpected(made.error());
  return dir;
}

// --- The first instance ------------------------------------------------------------------------------

InstanceListener::InstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      socket_path_(std::move(socket_path)) {
  // Started last because the loop uses the descriptors and the other members at once.
  thread_ = std::thread([this] { accept_loop(); });
}

// stop joins the accept thread before any descriptor is closed, so the loop never polls a closed
// or reused number.
InstanceListener::~InstanceListener() {
  stop();
  // The path goes while the lock is still held, so it never names a newer instance's socket.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  ::close(lock_fd_);
}

// Adds one to the eventfd counter, which makes the accept thread's poll return. Several wakes
// before it runs merge into one, which is enough since each pass looks at all the state.
void InstanceListener::wake() {
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof(one));
}

void InstanceListener::deliver_to(Sink sink) {
  {
    std::scoped_lock lock(mutex_);
    if (stopped_) return;
    sink_ = std::move(sink);
  }
  // Launches may already be queued, and without this the accept thread would sleep on until the
  // next connection.
  wake();
}

void InstanceListener::stop() {
  {
    std::scoped_lock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    queued_.clear();
  }
  wake();
  // A call from inside the sink runs on the accept thread, which cannot join itself; the loop then
  // ends after the sink returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void InstanceListener::accept_loop() {
  while (true) {
    reap(false);
    // With every place taken, further peers wait in the listen queue (a negative fd is not polled).
    const bool room = connections_.size() < kMaxServedConnections;
    pollfd fds[2] = {{room ? listen_fd_ : -1, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Without an eventfd nothing can interrupt the wait, so the loop looks every 100 ms instead of
    // blocking without limit.
    const int ready = ::poll(fds, 2, wake_fd_ >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    // Reading resets the counter to 0; left unread, it would make every later poll return at once.
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof(count));
    }
    {
      std::scoped_lock lock(mutex_);
      if (stopped_) break;
    }
    if (fds[0].revents & POLLIN) {
      const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer >= 0) start_serving(peer);
    }
    flush();
  }
  // Peer threads use this object's members, so none may outlast the accept thread that stop joins.
  reap(true);
}

void InstanceListener::start_serving(int peer) {
  // The thread keeps a reference to its list element. A std::list leaves it valid while other
  // connections are added or erased.
  auto& connection = connections_.emplace_back(peer);
  try {
    connection.thread = std::thread([this, &connection] {
      serve(connection.fd);
      // done is set before the wake, so the pass it triggers already finds this connection ready
      // to reap.
      connection.done = true;
      wake();
    });
  } catch (const std::system_error&) {
    // No thread to serve it: the peer sees its connection closed and reports the launch not taken.
    ::close(peer);
    connections_.pop_back();
  }
}

void InstanceListener::reap(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!all && !it->done) {
      ++it;
      continue;
    }
    // Ends a wait on the peer at once; the descriptor stays open until its thread has been joined.
    if (all) ::shutdown(it->fd, SHUT_RDWR);
    it->thread.join();
    ::close(it->fd);
    it = connections_.erase(it);
  }
}

// Any early return sends no answer; once the connection is closed, the sending side reports the
// launch as not taken. The same one-second deadline covers header and body together, so a header
// that takes 0.9 s leaves 0.1 s for the rest.
void InstanceListener::serve(int peer) {
  if (!same_user(peer)) return;
  set_timeouts(peer);
  const Deadline deadline = std::chrono::steady_clock::now() + kPeerTimeout;
  char header[4];
  if (!receive_exact(peer, header, sizeof(header), deadline)) return;
  // The step through uint8_t stops bytes of 0x80 and above from being sign-extended. Bytes 0, 0,
  // 1, 2 give 258.
  const std::uint32_t size = (std::uint32_t(std::uint8_t(header[0])) << 24) |
                             (std::uint32_t(std::uint8_t(header[1])) << 16) |
                             (std::uint32_t(std::uint8_t(header[2])) << 8) | std::uint32_t(std::uint8_t(header[3]));
  // Tested before the buffer is allocated, so the announced length cannot cause a large
  // allocation.
  if (size > kMaxLaunchBytes) return;
  std::string body(size, '\0');
  if (!receive_exact(peer, body.data(), body.size(), deadline)) return;
  auto launch = decode(body);
  if (!launch) return;
  {
    std::scoped_lock lock(mutex_);
    // Launches still being confirmed count as taken places: 60 queued and 4 confirming reach the
    // limit of 64, so the next is refused. Once a sink is set the limit no longer applies.
    if (stopped_ || (!sink_ && queued_.size() + confirming_ >= kMaxQueuedLaunches)) return;
    ++confirming_;
  }
  // Kept only once confirmed: the second launch then ends with success.
  const bool confirmed = send_all(peer, std::string_view(&kAccepted, 1));
  {
    // The mutex was free during the send, so a slow peer blocks nobody, but stop may have run
    // meanwhile and is checked again.
    std::scoped_lock lock(mutex_);
    --confirming_;
    if (confirmed && !stopped_) queued_.push_back(std::move(*launch));
  }
  wake();  // the accept thread hands it on
}

// Called only from the accept loop, which keeps deliveries one at a time and in queue order. The
// sink is copied and called with the mutex released, so a handler may call stop or deliver_to
// without deadlock, and peers can queue during a long call.
void InstanceListener::flush() {
  while (true) {
    Launch next;
    Sink sink;
    {
      std::scoped_lock lock(mutex_);
      if (stopped_ || !sink_ || queued_.empty()) return;
      next = std::move(queued_.front());
      queued_.pop_front();
      sink = sink_;
    }
    sink(std::move(next));
  }
}

tl::expected<void, std::string> hand_over(const std::filesystem::path& socket_path, const Launch& launch) {
  auto address = socket_address(socket_path);
  if (!address) return tl::unexpected(address.error());
  const std::string message = encode(launch);
  // The 4 header bytes do not count, which matches the listener's own test of the body size.
  if (message.size() - 4 > kMaxLaunchBytes) {
    return tl::unexpected(fmt::format("the launch's arguments exceed {} bytes", kMaxLaunchBytes));
  }
  Fd fd;
  for (int attempt = 1;; ++attempt) {
    // Each attempt uses a new socket, because the state of one after a failed connect is not
    // portable to rely on; reset closes the previous one.
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return tl::unexpected(errno_text("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) break;
    // ENOENT fits a holder that has not bound its socket yet, ECONNREFUSED one that has bound but
    // not started listening. Forty attempts have 39 pauses of 25 ms between them, about 975 ms.
    const bool not_yet = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN;
    if (!not_yet || attempt == kConnectAttempts)
      return tl::unexpected(errno_text("connecting to the running instance"));
    std::this_thread::sleep_for(kConnectPause);
  }
  // The arguments may hold secrets: they go only to a listener of this same user.
  if (!same_user(fd.get())) return tl::unexpected(std::string("the running instance belongs to another user"));
  set_timeouts(fd.get());
  if (!send_all(fd.get(), message)) return tl::unexpected(errno_text("sending the launch"));
  char answer = 0;
  if (!receive_exact(fd.get(), &answer, 1) || answer != kAccepted) {
    return tl::unexpected(std::string("the running instance did not take the launch"));
  }
  return {};
}

// The lock is taken before the socket path is touched, so only the holder ever unlinks or binds
// it. The lock file itself stays in place: removing it would let two processes lock different
// files under the same name.
tl::expected<std::unique_ptr<InstanceListener>, ClaimError> claim_instance(const std::filesystem::path& dir,
                                                                           const Launch& launch) {
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return tl::unexpected(ClaimError{errno_text(lock_path.string())});
  // The kernel drops a flock lock when its last descriptor closes, also when the process dies, so
  // a crash leaves no stale holder.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return tl::unexpected(ClaimError{errno_text(lock_path.string())});
    // The true marks that a holder exists, which makes the caller end with status 1 instead of
    // running a second copy.
    if (auto handed = hand_over(socket_path, launch); !handed) return tl::unexpected(ClaimError{handed.error(), true});
    return nullptr;
  }
  auto address = socket_address(socket_path);
  if (!address) return tl::unexpected(ClaimError{address.error()});
  // A socket left by an instance that died: the lock says no one listens there.
  ::unlink(socket_path.c_str());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return tl::unexpected(ClaimError{errno_text("socket")});
  // The mode is narrowed before listen, so no connection can be accepted while the socket file
  // still has its default mode.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    return tl::unexpected(ClaimError{errno_text(socket_path.string())});
  }
  return std::make_unique<InstanceListener>(lock.release(), listener.release(), socket_path);
}

// --- The plug-in --------------------------------------------------------------------------------------

SingleInstancePlugin::SingleInstancePlugin(std::unique_ptr<InstanceListener> listener, SecondLaunchFn on_second_launch)
    : listener_(std::move(listener)), on_second_launch_(std::move(on_second_launch)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

void SingleInstancePlugin::on_ready(App& app) {
  if (!listener_ || !on_second_launch_) return;
  // The application is captured by reference and must outlive deliveries; the handler is copied
  // into the sink. Handlers run on the listener's thread, not the one calling on_ready.
  listener_->deliver_to([&app, handler = on_second_launch_](Launch launch) { handler(app, std::move(launch)); });
}

void SingleInstancePlugin::on_run_event(App& app, const RunEvent& event) {
  (void)app;
  // No launch is handled once the application is going away.
  if (event.kind == RunEvent::Kind::Exit && listener_) listener_->stop();
}

// Has to run before the application starts its real work, since it may end the process. Only
// failures without a known holder fall through to a plug-in with a null listener.
std::unique_ptr<SingleInstancePlugin> single_instance_plugin(std::string_view name, const Launch& launch,
                                                             SecondLaunchFn on_second_launch) {
  auto dir = instance_dir(name);
  if (!dir) {
    std::fprintf(stderr, "desktop: running without the single-instance check: %s\n", dir.error().c_str());
    return std::make_unique<SingleInstancePlugin>(nullptr, std::move(on_second_launch));
  }
  auto claimed = claim_instance(*dir, launch);
  // Ends at once: the logging plug-in is built already, and nothing of this process is to outlive it.
  if (claimed && !*claimed) end_process(0);  // the running instance took the launch
  if (!claimed && claimed.error().holder_exists) {
    std::fprintf(stderr, "desktop: handing the launch to the running instance failed: %s\n",
                 claimed.error().text.c_str());
    end_process(1);
  }
  if (!claimed) {
    std::fprintf(stderr, "desktop: running without the single-instance check: %s\n", claimed.error().text.c_str());
    return std::make_unique<SingleInstancePlugin>(nullptr, std::move(on_second_launch));
  }
  return std::make_unique<SingleInstancePlugin>(std::move(*claimed), std::move(on_second_launch));
}

}  // namespace kestro::desktop
