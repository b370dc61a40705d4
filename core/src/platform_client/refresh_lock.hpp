#pragma once
// The refresh lock: one token refresh at a time. Every session of the process over the same sign-in
// file shares one lock, since two refreshes that present the same refresh token make the platform
// refuse one of them (or revoke the whole token family).
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kestro::core {

// Admits one holder at a time; a waiter gives up when its stop token fires.
class RefreshLock {
 public:
  bool lock(std::stop_token stop);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable_any released_;
  bool held_ = false;
};

// The lock of the sign-in file at `path`, shared by everyone who asks for the same file, however its
// path is spelled; it lives as long as someone holds it.
std::shared_ptr<RefreshLock> shared_refresh_lock(const std::filesystem::path& path);

}  // namespace kestro::core
