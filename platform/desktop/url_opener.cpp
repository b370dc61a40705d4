#include "platform/desktop/url_opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/log/log.hpp"

extern char** environ;

namespace kestro::desktop {
namespace {

#if defined(__APPLE__)
constexpr const char* kPlatformOpener = "open";
#else
constexpr const char* kPlatformOpener = "xdg-open";
#endif

// More output than this is read but not logged: a browser started by the opener may inherit it.
constexpr std::size_t kMaxLoggedOutput = 64 * 1024;

// What the reaper and the output reader report to the caller while it waits.
struct ChildEnd {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> status;
  bool output_closed = false;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Logs the program's output line by line until every writer has closed it.
void log_output(int fd, const std::string& program, const std::string& url, const std::string& target,
                const std::shared_ptr<ChildEnd>& end) {
  const std::string shown = url.substr(0, url.find('?'));
  std::string pending;
  std::size_t logged = 0;
  auto emit = [&](std::string line) {
    if (line.empty() || logged >= kMaxLoggedOutput) return;
    logged += line.size();
    log::warn(target, fmt::format("{} 输出: {}", program, replace_all(std::move(line), url, shown)));
  };
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      emit(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    // A line longer than what is logged at all is cut rather than held whole.
    if (pending.size() > kMaxLoggedOutput) emit(std::exchange(pending, {}));
  }
  emit(std::move(pending));
  ::close(fd);
  std::scoped_lock lock(end->mutex);
  end->output_closed = true;
  end->changed.notify_all();
}

std::string exit_text(const std::string& program, int status) {
  if (WIFSIGNALED(status)) return fmt::format("{} 被信号 {} 终止", program, WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  // The exit statuses xdg-utils documents; `open` uses 1 for everything.
  const char* meaning = code == 1   ? "参数错误或打开失败"
                        : code == 2 ? "文件不存在"
                        : code == 3 ? "找不到打开地址所需的程序"
                        : code == 4 ? "打开地址失败"
                                    : "失败";
  return fmt::format("{} 退出状态 {}: {}", program, code, meaning);
}

}  // namespace

SystemUrlOpener::SystemUrlOpener(std::string log_target, std::string program, std::chrono::milliseconds wait)
    : log_target_(std::move(log_target)),
      program_(program.empty() ? std::string(kPlatformOpener) : std::move(program)),
      wait_(std::clamp(wait, std::chrono::milliseconds(0), kMaxWait)) {}

tl::expected<void, std::string> SystemUrlOpener::open(const std::string& url) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return tl::unexpected(fs::os_error_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output carries the address; it belongs in the log, not on the terminal. dup2 clears the
  // close-on-exec mark on the copies only.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  std::string name = program_;
  std::string argument = url;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    return tl::unexpected(fmt::format("无法启动 {}: {}", program_, fs::os_error_text(spawned)));
  }
  // Both threads outlive this call when the program is still running at the end of the wait.
  auto end = std::make_shared<ChildEnd>();
  std::thread(log_output, output[0], program_, url, log_target_, end).detach();
  std::thread([child, end] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::scoped_lock lock(end->mutex);
    end->status = status;
    end->changed.notify_all();
  }).detach();
  // A failure's output is logged before the answer, unless something the program started still holds
  // the output open; a browser it started usually does, so a success does not wait for it.
  auto succeeded = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; };
  std::unique_lock lock(end->mutex);
  end->changed.wait_for(lock, wait_, [&] { return end->status && (succeeded(*end->status) || end->output_closed); });
  if (!end->status || succeeded(*end->status)) return {};
  return tl::unexpected(exit_text(program_, *end->status));
}

}  // namespace kestro::desktop
