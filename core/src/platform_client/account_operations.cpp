/*
 * Fetches a user's agents, drafts and assistant statistics through the authorized GET sender the
 * caller passes in. The two list calls share read_account_list, which checks for a transport error
 * first and then unwraps the envelope. The statistics call does the same checks itself and ends in
 * extract_assistant_overview. Failures come back as display text in the error side of the result.
 */
#include <string>

#include "platform/text/trim.hpp"
#include "platform_client/platform_api.hpp"

namespace kestro::core {

namespace {

constexpr std::string_view kOverviewFallback = "获取岚序助手概览统计失败";

// The envelope alone decides (the status is not looked at); success without data or without items
// is an empty list, not an error.
template <class ListData>
auto read_account_list(const tl::expected<http::Response, RequestError>& response, std::string_view context,
                       std::string_view fallback)
    -> tl::expected<typename decltype(ListData::items)::value_type, std::string> {
  if (!response) return tl::unexpected(response.error().message);
  auto envelope = parse_json<ApiEnvelope<ListData>>(*response, context);
  if (!envelope) return tl::unexpected(std::move(envelope.error()));
  // The platform's own message wins. The fallback stands in just for an absent message, so an
  // empty one is passed on as empty.
  if (!envelope->success) return tl::unexpected(envelope->message.value_or(std::string(fallback)));
  // The empty braces build the success side, holding an empty vector.
  if (!envelope->data || !envelope->data->items) return {};
  return std::move(*envelope->data->items);
}

}  // namespace

tl::expected<std::vector<AgentSummary>, std::string> list_agents(std::string_view base_url, PlatformGetSender& send) {
  std::string url(trim_base_url(base_url));
  url += "/users/me/agents?offset=0&limit=100";
  auto items = read_account_list<AgentListData>(send.get_authorized(url), "解析 Agent 列表失败", "获取 Agent 列表失败");
  if (!items) return tl::unexpected(std::move(items.error()));
  std::vector<AgentSummary> agents;
  for (auto& item : *items) {
    // Presence is tested before the values are read. An agent with id "a1" and a name of two
    // spaces is dropped without failing the list; values that are kept are not trimmed.
    if (!item.id || !item.name || text::is_blank(*item.id) || text::is_blank(*item.name)) continue;
    agents.push_back({std::move(*item.id), std::move(*item.name)});
  }
  return agents;
}

tl::expected<std::vector<DraftAnswerSummary>, std::string> list_owner_drafts(std::string_view base_url,
                                                                             std::optional<std::uint32_t> limit,
                                                                             PlatformGetSender& send) {
  std::string url(trim_base_url(base_url));
  // Without a limit 100 is asked for; a given value, 0 included, goes out as it is.
  url += "/drafts?limit=" + std::to_string(limit.value_or(100));
  return read_account_list<DraftAnswerListData>(send.get_authorized(url), "解析草稿列表失败", "获取草稿回答列表失败");
}

tl::expected<AssistantOverviewStats, std::string> fetch_assistant_overview(std::string_view base_url,
                                                                           PlatformGetSender& send) {
  std::string url(trim_base_url(base_url));
  url += "/agents/stats";
  auto response = send.get_authorized(url);
  if (!response) return tl::unexpected(std::move(response.error().message));
  auto envelope = parse_json<ApiEnvelope<AssistantOverviewStats>>(*response, "解析岚序助手概览统计失败");
  if (!envelope) return tl::unexpected(std::move(envelope.error()));
  return extract_assistant_overview(std::move(*envelope));
}

// Takes the envelope by value so it can be moved on, and needs no request, just an envelope
// already parsed.
tl::expected<AssistantOverviewStats, std::string> extract_assistant_overview(
    ApiEnvelope<AssistantOverviewStats> envelope) {
  return extract_envelope_data(std::move(envelope), kOverviewFallback);
}

}  // namespace kestro::core
