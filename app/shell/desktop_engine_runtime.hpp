#pragma once
// The shell's engine host: one agent engine for both flows, started by either start command and
// stopped (and waited for) by either stop command.
//
// The engine task itself is not wired in yet: start answers kEngineHostMissingText, and stop, with
// no engine that could be running, succeeds at once.
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/shell/guarded_state.hpp"
#include "platform/desktop/app.hpp"
#include "platform/json/record.hpp"

namespace kestro::shell {

inline constexpr std::string_view kEngineHostPoisonedText = "桌面执行引擎状态锁已损坏";
inline constexpr std::string_view kEngineHostMissingText = "桌面执行引擎尚未就绪";

struct StartAgentEngineRequest {
  std::string api_base_url;
};

inline const auto& json_schema(const StartAgentEngineRequest*) {
  namespace j = kestro::json;
  static const auto schema = j::record<StartAgentEngineRequest>(
      "StartAgentEngineRequest", j::required("api_base_url", &StartAgentEngineRequest::api_base_url));
  return schema;
}

struct DesktopAgentEngineRuntimeState {
  std::uint64_t generation = 0;
};

class DesktopAgentEngineRuntime {
 public:
  DesktopAgentEngineRuntime() : state_(std::string(kEngineHostPoisonedText)) {}

  tl::expected<void, std::string> start(desktop::App& app, const StartAgentEngineRequest& request) {
    (void)app;
    (void)request;
    return tl::unexpected(std::string(kEngineHostMissingText));
  }

  tl::expected<void, std::string> stop() {
    return state_.with([](DesktopAgentEngineRuntimeState&) {});
  }

 private:
  GuardedState<DesktopAgentEngineRuntimeState> state_;
};

}  // namespace kestro::shell
