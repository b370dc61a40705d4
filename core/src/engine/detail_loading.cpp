#include "engine/detail_loading.hpp"

#include <fmt/format.h>

#include "platform_client/platform_api.hpp"

namespace kestro::core {
namespace {

template <class Record>
tl::expected<Record, RequestError> load(PlatformGetSender& send, const std::string& url, std::string_view context) {
  auto response = send.get_authorized(url);
  if (!response) return tl::unexpected(std::move(response.error()));
  return read_enveloped_data<Record>(*response, context);
}

}  // namespace

tl::expected<RuntimeInvitationDetail, RequestError> load_invitation_detail(std::string_view base_url,
                                                                           std::string_view invitation_id,
                                                                           PlatformGetSender& send,
                                                                           const EngineInfoLog& log) {
  log(fmt::format("加载邀请详情：{}", invitation_id));
  auto detail = load<ApiInvitationDetail>(send, invitation_detail_url(base_url, invitation_id), "获取邀请详情失败");
  if (!detail) return tl::unexpected(std::move(detail.error()));
  log(fmt::format("邀请详情加载完成：{}", invitation_id));
  return RuntimeInvitationDetail::from_api(std::move(*detail));
}

tl::expected<RuntimeDraftTaskDetail, RequestError> load_draft_task_detail(std::string_view base_url,
                                                                          std::string_view task_id,
                                                                          PlatformGetSender& send) {
  auto detail = load<ApiDraftTaskDetail>(send, draft_task_detail_url(base_url, task_id), "获取草稿任务详情失败");
  if (!detail) return tl::unexpected(std::move(detail.error()));
  return RuntimeDraftTaskDetail::from_api(std::move(*detail));
}

}  // namespace kestro::core
