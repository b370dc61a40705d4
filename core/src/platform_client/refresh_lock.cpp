// The refresh lock and the process's table of locks by sign-in file.
#include "platform_client/refresh_lock.hpp"

#include <iterator>
#include <map>
#include <system_error>

namespace kestro::core {
namespace {

// The file as the system resolves it (links, "..", a relative spelling), so that two spellings of
// one file find one lock.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return path.lexically_normal();
  auto canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

}  // namespace

bool RefreshLock::lock(std::stop_token stop) {
  std::unique_lock guard(mutex_);
  if (!released_.wait(guard, stop, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void RefreshLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

std::shared_ptr<RefreshLock> shared_refresh_lock(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::weak_ptr<RefreshLock>> locks;
  const auto key = resolved(path);
  std::lock_guard guard(mutex);
  for (auto at = locks.begin(); at != locks.end();) {
    at = at->second.expired() ? locks.erase(at) : std::next(at);
  }
  auto& slot = locks[key];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<RefreshLock>();
    slot = lock;
  }
  return lock;
}

}  // namespace kestro::core
