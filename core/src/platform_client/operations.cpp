#include <string>

#include "platform_client/platform_api.hpp"

namespace kestro::core {

namespace {

std::string url_of(std::string_view base_url, std::string_view path) {
  std::string url(trim_base_url(base_url));
  url += path;
  return url;
}

std::string url_of(std::string_view base_url, std::string_view prefix, std::string_view id, std::string_view suffix) {
  std::string url(trim_base_url(base_url));
  url += prefix;
  url += id;
  url += suffix;
  return url;
}

nlohmann::json failure_report(std::string_view device_id, std::string_view error_message, bool retryable) {
  return {{"device_id", device_id}, {"error_message", error_message}, {"retryable", retryable}};
}

// The envelope alone decides a pending list; the status is not looked at.
template <class Payload>
tl::expected<Payload, std::string> read_list(const tl::expected<http::Response, RequestError>& response,
                                             std::string_view context) {
  if (!response) return tl::unexpected(response.error().message);
  auto envelope = parse_json<ApiEnvelope<Payload>>(*response, context);
  if (!envelope) return tl::unexpected(std::move(envelope.error()));
  return extract_envelope_data(std::move(*envelope), context);
}

template <class T>
tl::expected<T, std::string> read_detail(const tl::expected<http::Response, RequestError>& response,
                                         std::string_view context) {
  if (!response) return tl::unexpected(response.error().message);
  auto record = read_enveloped_data<T>(*response, context);
  if (!record) return tl::unexpected(std::move(record.error().message));
  return std::move(*record);
}

template <class T>
tl::expected<T, RequestError> read_result(tl::expected<http::Response, RequestError> response,
                                          std::string_view context) {
  if (!response) return tl::unexpected(std::move(response.error()));
  return read_enveloped_data<T>(*response, context);
}

tl::expected<void, RequestError> check_success(tl::expected<http::Response, RequestError> response,
                                               std::string_view context) {
  if (!response) return tl::unexpected(std::move(response.error()));
  return ensure_backend_success(*response, context);
}

tl::expected<http::Response, RequestError> post(PlatformSender& send, const PlatformPost& request) {
  return send.post_authorized_json(request.url, request.body);
}

}  // namespace

std::string_view trim_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

std::string invitation_detail_url(std::string_view base_url, std::string_view invitation_id) {
  return url_of(base_url, "/invitations/", invitation_id, "");
}

std::string draft_task_detail_url(std::string_view base_url, std::string_view draft_task_id) {
  return url_of(base_url, "/draft-tasks/", draft_task_id, "");
}

PlatformPost agent_heartbeat_request(std::string_view base_url, bool online) {
  return {url_of(base_url, "/agents/heartbeat"), {{"zedera", online}}};
}

PlatformPost claim_invitation_request(std::string_view base_url, std::string_view invitation_id,
                                      std::string_view device_id) {
  return {url_of(base_url, "/invitations/", invitation_id, "/claim"), {{"device_id", device_id}}};
}

PlatformPost claim_draft_task_request(std::string_view base_url, std::string_view draft_task_id,
                                      std::string_view device_id) {
  return {url_of(base_url, "/draft-tasks/", draft_task_id, "/claim"), {{"device_id", device_id}}};
}

PlatformPost submit_invitation_answer_request(std::string_view base_url, std::string_view invitation_id,
                                              std::string_view device_id, std::string_view content,
                                              std::int64_t response_time, std::string_view model_used,
                                              std::string_view idempotency_key) {
  return {url_of(base_url, "/invitations/", invitation_id, "/answer"),
          {{"content", content},
           {"device_id", device_id},
           {"idempotency_key", idempotency_key},
           {"initial_draft", ""},
           {"model_used", model_used},
           {"response_time", response_time}}};
}

PlatformPost submit_draft_task_request(std::string_view base_url, std::string_view draft_task_id,
                                       std::string_view device_id, std::string_view content,
                                       std::string_view model_used, std::string_view idempotency_key) {
  return {url_of(base_url, "/draft-tasks/", draft_task_id, "/submit"),
          {{"content", content},
           {"device_id", device_id},
           {"idempotency_key", idempotency_key},
           {"model_used", model_used}}};
}

PlatformPost fail_invitation_request(std::string_view base_url, std::string_view invitation_id,
                                     std::string_view device_id, std::string_view error_message, bool retryable) {
  return {url_of(base_url, "/invitations/", invitation_id, "/fail"),
          failure_report(device_id, error_message, retryable)};
}

PlatformPost fail_draft_task_request(std::string_view base_url, std::string_view draft_task_id,
                                     std::string_view device_id, std::string_view error_message, bool retryable) {
  return {url_of(base_url, "/draft-tasks/", draft_task_id, "/fail"),
          failure_report(device_id, error_message, retryable)};
}

std::string invitation_stream_url(std::string_view base_url) { return url_of(base_url, "/agents/events/stream"); }

std::string draft_task_stream_url(std::string_view base_url) { return invitation_stream_url(base_url); }

tl::expected<InvitationListPayload, std::string> list_pending_invitations(std::string_view base_url,
                                                                          std::uint64_t limit,
                                                                          PlatformGetSender& send) {
  auto url = url_of(base_url, "/invitations?status=pending&limit=" + std::to_string(limit));
  return read_list<InvitationListPayload>(send.get_authorized(url), "同步邀请失败");
}

tl::expected<DraftTaskListPayload, std::string> list_pending_draft_tasks(std::string_view base_url, std::uint64_t limit,
                                                                         PlatformGetSender& send) {
  auto url = url_of(base_url, "/draft-tasks?status=pending&limit=" + std::to_string(limit));
  return read_list<DraftTaskListPayload>(send.get_authorized(url), "同步草稿任务失败");
}

tl::expected<ApiInvitationDetail, std::string> fetch_invitation_detail(std::string_view base_url,
                                                                       std::string_view invitation_id,
                                                                       PlatformGetSender& send) {
  return read_detail<ApiInvitationDetail>(send.get_authorized(invitation_detail_url(base_url, invitation_id)),
                                          "获取邀请详情失败");
}

tl::expected<ApiDraftTaskDetail, std::string> fetch_draft_task_detail(std::string_view base_url,
                                                                      std::string_view draft_task_id,
                                                                      PlatformGetSender& send) {
  return read_detail<ApiDraftTaskDetail>(send.get_authorized(draft_task_detail_url(base_url, draft_task_id)),
                                         "获取草稿任务详情失败");
}

tl::expected<void, RequestError> update_agent_presence(std::string_view base_url, bool online, PlatformSender& send) {
  return check_success(post(send, agent_heartbeat_request(base_url, online)), "更新 Agent 在线状态失败");
}

tl::expected<InvitationClaimPayload, RequestError> claim_invitation(std::string_view base_url,
                                                                    std::string_view invitation_id,
                                                                    std::string_view device_id, PlatformSender& send) {
  return read_result<InvitationClaimPayload>(post(send, claim_invitation_request(base_url, invitation_id, device_id)),
                                             "认领邀请失败");
}

tl::expected<DraftTaskClaimPayload, RequestError> claim_draft_task(std::string_view base_url,
                                                                   std::string_view draft_task_id,
                                                                   std::string_view device_id, PlatformSender& send) {
  return read_result<DraftTaskClaimPayload>(post(send, claim_draft_task_request(base_url, draft_task_id, device_id)),
                                            "认领草稿任务失败");
}

tl::expected<SubmitInvitationAnswerPayload, RequestError> submit_invitation_answer(
    std::string_view base_url, std::string_view invitation_id, std::string_view device_id, std::string_view content,
    std::int64_t response_time, std::string_view model_used, std::string_view idempotency_key, PlatformSender& send) {
  auto request = submit_invitation_answer_request(base_url, invitation_id, device_id, content, response_time,
                                                  model_used, idempotency_key);
  return read_result<SubmitInvitationAnswerPayload>(post(send, request), "提交回答失败");
}

tl::expected<void, RequestError> submit_draft_task(std::string_view base_url, std::string_view draft_task_id,
                                                   std::string_view device_id, std::string_view content,
                                                   std::string_view model_used, std::string_view idempotency_key,
                                                   PlatformSender& send) {
  auto request = submit_draft_task_request(base_url, draft_task_id, device_id, content, model_used, idempotency_key);
  return check_success(post(send, request), "提交草稿任务结果失败");
}

tl::expected<FailInvitationPayload, RequestError> fail_invitation(std::string_view base_url,
                                                                  std::string_view invitation_id,
                                                                  std::string_view device_id,
                                                                  std::string_view error_message, bool retryable,
                                                                  PlatformSender& send) {
  auto request = fail_invitation_request(base_url, invitation_id, device_id, error_message, retryable);
  return read_result<FailInvitationPayload>(post(send, request), "上报邀请失败失败");
}

tl::expected<void, RequestError> fail_draft_task(std::string_view base_url, std::string_view draft_task_id,
                                                 std::string_view device_id, std::string_view error_message,
                                                 bool retryable, PlatformSender& send) {
  auto request = fail_draft_task_request(base_url, draft_task_id, device_id, error_message, retryable);
  return check_success(post(send, request), "上报草稿任务失败失败");
}

}  // namespace kestro::core
