#pragma once
// Loading the full detail of the one item the engine works on. Unlike the pending lists, the
// loaders keep the HTTP status with every failure: the processing steps decide on 403, 404 and 409.
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/invitation_runtime_records.hpp"
#include "platform_client/request_error.hpp"

namespace kestro::core {

// Where the processing steps write their Info lines (the engine's log sink at level Info).
using EngineInfoLog = std::function<void(std::string message)>;

// Logs "加载邀请详情：{}" before and "邀请详情加载完成：{}" after a successful load.
tl::expected<RuntimeInvitationDetail, RequestError> load_invitation_detail(std::string_view base_url,
                                                                           std::string_view invitation_id,
                                                                           PlatformGetSender& send,
                                                                           const EngineInfoLog& log);
// Writes no log line.
tl::expected<RuntimeDraftTaskDetail, RequestError> load_draft_task_detail(std::string_view base_url,
                                                                          std::string_view task_id,
                                                                          PlatformGetSender& send);

}  // namespace kestro::core
