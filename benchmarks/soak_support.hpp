#pragma once
// What the engine soaks share: their options, a signed-in profile with one default model, and the
// platform faults they inject at random.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "models/model_catalog.hpp"
#include "platform/time/time.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_platform.hpp"

namespace kestro::soak {

// The text after "--NAME=" among the arguments; nothing when no argument gives it.
inline std::optional<std::string> text_option(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with(prefix)) return arg.substr(prefix.size());
  }
  return std::nullopt;
}

inline long option(int argc, char** argv, const std::string& name, long fallback) {
  auto text = text_option(argc, argv, name);
  return text ? std::stol(*text) : fallback;
}

// "/invitations/inv-1/claim" -> "/invitations/inv-1"; empty for requests about no one item.
inline std::string item_of(const std::string& path) {
  if (!path.starts_with("/invitations/") && !path.starts_with("/draft-tasks/")) return {};
  auto second = path.find('/', 1);
  if (second == std::string::npos) return {};
  auto third = path.find('/', second + 1);
  return third == std::string::npos ? path : path.substr(0, third);
}

inline bool is_submit(const testing::RecordedRequest& request) {
  return request.method == "POST" && (request.path.ends_with("/answer") || request.path.ends_with("/submit"));
}

// The platform puts an item whose claim nobody used back on the pending list once the claim runs
// out; the fake keeps claims for good. Each look counts the requests about every item, so that a
// claimed item that saw none since the look before can be let go as the platform would.
class IdleItems {
 public:
  void look(const testing::FakePlatform& platform) {
    previous_ = std::move(now_);
    now_.clear();
    for (auto& request : platform.requests()) ++now_[item_of(request.path)];
  }
  // True when no request about the item at `path` ("/invitations/inv-1") came between the look before
  // and the last one.
  bool idle(const std::string& path) {
    auto seen = previous_.find(path);
    return seen != previous_.end() && seen->second == now_[path];
  }

 private:
  std::map<std::string, std::size_t> previous_;
  std::map<std::string, std::size_t> now_;
};

// Saves a live sign-in that expires `lifetime_seconds` after `now`, and one default model at
// `model_base_url`.
inline void seed_profile(const core::ProfilePaths& paths, testing::FakePlatform& platform, time::TimePoint now,
                         std::int64_t lifetime_seconds, const std::string& model_base_url) {
  auto tokens = platform.issue_tokens();
  (void)core::FileAuthStore(paths).save_auth(core::AuthData{
      tokens.access_token, tokens.refresh_token, time::unix_seconds(now) + lifetime_seconds, "user-1", "li"});
  core::ModelConfig config;
  config.id = "m1";
  config.name = "m1";
  config.provider = "custom";
  config.api_type = "openai_completions";
  config.base_url = model_base_url;
  config.api_key = "sk-soak";
  config.model = "soak";
  config.is_default = true;
  (void)core::FileModelCatalogStore(paths).save(*core::ModelCatalog::from_configs({config}));
}

// Platform faults at random: a share of the item requests answered 500 or 503 (half each), a share
// of the submits processed and then left without a reply. At most two faults fall on the requests
// of one item, so the attempt limit ends no item by chance. Sign-in and stream requests are never
// faulted.
class RandomPlatformFaults {
 public:
  RandomPlatformFaults(std::uint32_t seed, double error_share, double lost_submit_share)
      : rng_(seed), error_share_(error_share), lost_submit_share_(lost_submit_share) {}

  std::optional<testing::Fault> operator()(const testing::RecordedRequest& request) {
    if (request.path == "/token" || request.path == "/agents/events/stream") return std::nullopt;
    std::lock_guard guard(mutex_);
    double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    const bool lose_submit = is_submit(request) && roll < lost_submit_share_;
    const bool error = roll > 1 - error_share_;
    auto item = item_of(request.path);
    if (!item.empty() && (lose_submit || error) && ++item_faults_[item] > 2) return std::nullopt;
    if (lose_submit) {
      ++injected_["submit reply lost"];
      return testing::Fault::drop();
    }
    if (error) {
      int status = roll > 1 - error_share_ / 2 ? 503 : 500;
      ++injected_[std::to_string(status)];
      return testing::Fault::answer(testing::Reply::json(status, testing::envelope_error("服务暂时不可用")));
    }
    return std::nullopt;
  }

  std::map<std::string, int> injected() const {
    std::lock_guard guard(mutex_);
    return injected_;
  }

 private:
  mutable std::mutex mutex_;
  std::mt19937 rng_;
  double error_share_;
  double lost_submit_share_;
  std::map<std::string, int> injected_;
  std::map<std::string, int> item_faults_;
};

}  // namespace kestro::soak
