#pragma once
// The platform's vocabulary: its HTTP client, its typed response envelope and every operation the
// engine and the shell call. Each operation builds its URL (and body), calls the caller's send
// function exactly once and reads the answer by one of three rules:
//   envelope only (parse_json + extract_envelope_data; the HTTP status is not looked at),
//   status + success + data (read_enveloped_data), or success check only (ensure_backend_success).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/http/http.hpp"
#include "platform/json/record.hpp"
#include "platform_client/account_records.hpp"
#include "platform_client/draft_task_records.hpp"
#include "platform_client/invitation_records.hpp"
#include "platform_client/request_error.hpp"
#include "platform_client/sse_parser.hpp"

namespace kestro::core {

inline constexpr std::string_view kPlatformUserAgent = "kestro-assistant/1.0.0";
// How long a request without a time-out of its own may go without receiving a byte.
inline constexpr std::chrono::seconds kPlatformIdleTimeout{60};

// The one client of a platform session (connection reuse, our User-Agent, a 30 s connect time-out,
// a 60 s idle limit for requests without a time-out; none for the event stream).
// No session can exist without one, so a client that cannot be built ends the process.
std::shared_ptr<http::Client> build_platform_client();

// The envelope every platform answer comes in; read straight from the body's text.
template <class T>
struct ApiEnvelope {
  bool success = false;
  std::optional<T> data;
  std::optional<std::string> message;
};
template <class T>
const auto& json_schema(const ApiEnvelope<T>*) {
  namespace j = kestro::json;
  using R = ApiEnvelope<T>;
  static const auto schema =
      j::record<R>("ApiEnvelope", j::required("success", &R::success), j::optional("data", &R::data).in_array(),
                   j::optional("message", &R::message).in_array());
  return schema;
}

// Reads the whole body into T (an ApiEnvelope of a data record), whatever the status.
template <class T>
tl::expected<T, std::string> parse_json(const http::Response& response, std::string_view context) {
  return decode_body<T>(response, context);
}

// Unwraps the envelope: its data, or its message when it failed, or the fallback text.
template <class T>
tl::expected<T, std::string> extract_envelope_data(ApiEnvelope<T> envelope, std::string_view fallback) {
  if (envelope.success) {
    if (envelope.data) return std::move(*envelope.data);
    return tl::unexpected(std::string(fallback));
  }
  return tl::unexpected(envelope.message.value_or(std::string(fallback)));
}

// The base with every trailing "/" removed (a "/" byte never ends a multi-byte character).
std::string_view trim_base_url(std::string_view base_url);

// A POST's address and its body (written compact with its keys in ascending order by the sender).
struct PlatformPost {
  std::string url;
  nlohmann::json body;
};

// Ids go into the paths unchanged: no trimming, no escaping.
std::string invitation_detail_url(std::string_view base_url, std::string_view invitation_id);
std::string draft_task_detail_url(std::string_view base_url, std::string_view draft_task_id);
PlatformPost agent_heartbeat_request(std::string_view base_url, bool online);
PlatformPost claim_invitation_request(std::string_view base_url, std::string_view invitation_id,
                                      std::string_view device_id);
PlatformPost claim_draft_task_request(std::string_view base_url, std::string_view draft_task_id,
                                      std::string_view device_id);
PlatformPost submit_invitation_answer_request(std::string_view base_url, std::string_view invitation_id,
                                              std::string_view device_id, std::string_view content,
                                              std::int64_t response_time, std::string_view model_used,
                                              std::string_view idempotency_key);
PlatformPost submit_draft_task_request(std::string_view base_url, std::string_view draft_task_id,
                                       std::string_view device_id, std::string_view content,
                                       std::string_view model_used, std::string_view idempotency_key);
PlatformPost fail_invitation_request(std::string_view base_url, std::string_view invitation_id,
                                     std::string_view device_id, std::string_view error_message, bool retryable);
PlatformPost fail_draft_task_request(std::string_view base_url, std::string_view draft_task_id,
                                     std::string_view device_id, std::string_view error_message, bool retryable);
std::string invitation_stream_url(std::string_view base_url);
std::string draft_task_stream_url(std::string_view base_url);

// ---- The engine's operations -------------------------------------------------------------------

tl::expected<InvitationListPayload, std::string> list_pending_invitations(std::string_view base_url,
                                                                          std::uint64_t limit, PlatformGetSender& send);
tl::expected<DraftTaskListPayload, std::string> list_pending_draft_tasks(std::string_view base_url, std::uint64_t limit,
                                                                         PlatformGetSender& send);
tl::expected<ApiInvitationDetail, std::string> fetch_invitation_detail(std::string_view base_url,
                                                                       std::string_view invitation_id,
                                                                       PlatformGetSender& send);
tl::expected<ApiDraftTaskDetail, std::string> fetch_draft_task_detail(std::string_view base_url,
                                                                      std::string_view draft_task_id,
                                                                      PlatformGetSender& send);
tl::expected<void, RequestError> update_agent_presence(std::string_view base_url, bool online, PlatformSender& send);
tl::expected<InvitationClaimPayload, RequestError> claim_invitation(std::string_view base_url,
                                                                    std::string_view invitation_id,
                                                                    std::string_view device_id, PlatformSender& send);
tl::expected<DraftTaskClaimPayload, RequestError> claim_draft_task(std::string_view base_url,
                                                                   std::string_view draft_task_id,
                                                                   std::string_view device_id, PlatformSender& send);
tl::expected<SubmitInvitationAnswerPayload, RequestError> submit_invitation_answer(
    std::string_view base_url, std::string_view invitation_id, std::string_view device_id, std::string_view content,
    std::int64_t response_time, std::string_view model_used, std::string_view idempotency_key, PlatformSender& send);
tl::expected<void, RequestError> submit_draft_task(std::string_view base_url, std::string_view draft_task_id,
                                                   std::string_view device_id, std::string_view content,
                                                   std::string_view model_used, std::string_view idempotency_key,
                                                   PlatformSender& send);
tl::expected<FailInvitationPayload, RequestError> fail_invitation(std::string_view base_url,
                                                                  std::string_view invitation_id,
                                                                  std::string_view device_id,
                                                                  std::string_view error_message, bool retryable,
                                                                  PlatformSender& send);
tl::expected<void, RequestError> fail_draft_task(std::string_view base_url, std::string_view draft_task_id,
                                                 std::string_view device_id, std::string_view error_message,
                                                 bool retryable, PlatformSender& send);

// One event may hold at most this many bytes of buffered lines.
inline constexpr std::size_t kMaxSseEventBytes = 8 * 1024 * 1024;

// Opens the event stream and feeds its body, chunk by chunk, as raw bytes through a parser of this
// connection. `on_open` runs once a 2xx status arrived, before any event; `on_events` gets the
// events each chunk completed, in stream order. Either may return false to end the stream. Returns
// when the stream ends (the body ended, a callback ended it, `stop` fired, or the body failed
// mid-way or buffered more than kMaxSseEventBytes for one event: then `body_error` of the returned
// head is set), or "连接 SSE 失败: {}" when the stream could not be opened.
tl::expected<http::Response, std::string> connect_agent_event_stream(
    std::string_view base_url, PlatformStreamSender& send, const std::function<bool()>& on_open,
    const std::function<bool(std::vector<SseEvent> events)>& on_events, std::stop_token stop);
// The same with the events one at a time; `on_event` returning false drops the chunk's rest.
tl::expected<http::Response, std::string> connect_agent_event_stream(
    std::string_view base_url, PlatformStreamSender& send, const std::function<bool()>& on_open,
    const std::function<bool(SseEvent event)>& on_event, std::stop_token stop);

// ---- The shell's account views -------------------------------------------------------------------

// Only entries whose id and name are both present and not blank, as the platform sent them.
tl::expected<std::vector<AgentSummary>, std::string> list_agents(std::string_view base_url, PlatformGetSender& send);
// 100 entries when no limit is given.
tl::expected<std::vector<DraftAnswerSummary>, std::string> list_owner_drafts(std::string_view base_url,
                                                                             std::optional<std::uint32_t> limit,
                                                                             PlatformGetSender& send);
tl::expected<AssistantOverviewStats, std::string> fetch_assistant_overview(std::string_view base_url,
                                                                           PlatformGetSender& send);
tl::expected<AssistantOverviewStats, std::string> extract_assistant_overview(
    ApiEnvelope<AssistantOverviewStats> envelope);

}  // namespace kestro::core
