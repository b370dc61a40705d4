#pragma once
// A loopback platform with state, for the engine's and the app's tests: real HTTP on 127.0.0.1
// (the fake HTTP server underneath), answering every endpoint the engine and the shell call in the
// platform's envelope, with invitations and draft tasks that move through their statuses as a
// platform would move them.
//
//   kestro::testing::FakePlatform platform;
//   auto tokens = platform.issue_tokens();                 // store them as the sign-in under test
//   platform.add_invitation({.id = "inv-1", .agent_id = "agent-1"});
//   platform.drop_next_reply("POST", "/invitations/*/answer");  // processed, then no answer
//   ... run the engine against platform.base_url() ...
//   platform.push_event("invitation", {{"epoch", "e1"}, {"invitation_version", 2}});
//   platform.invitation("inv-1")->status;                  // "completed"
//   platform.request_lines();                              // {"GET /invitations?status=pending&limit=20", ...}
//
// Rules of the platform (what a test can rely on):
// - Every request but POST /token needs "Authorization: Bearer <live access token>"; otherwise 401.
//   POST /token with a live refresh token rotates both tokens (the old refresh token dies, the old
//   access token stays live until revoked); an unknown refresh token gets 401.
// - Lists hold the items whose status equals the query's `status`, in the order they were added,
//   at most `limit` of them.
// - A claim needs status "pending" (or a claim this device already holds): status "processing",
//   the platform's attempt count +1. Anything else is 409; an unknown id 404. Claims last until the
//   test lets them lapse.
// - An answer or submit needs this device's claim and status "processing", else 409; its
//   idempotency key is remembered with its reply, and the same key gets the same reply again
//   without any change. An answer completes the invitation (with a draft when the agent is in
//   review mode, else a published answer); a submit completes the task and writes the draft.
// - A failure report needs this device's claim: retryable gives "pending", else "failed".
// - A heartbeat is recorded with its `zedera` value.
// - The event stream stays open until the test closes it; pushed events reach every open stream.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_http_server.hpp"

namespace kestro::testing {

inline constexpr std::string_view kFakeFarFuture = "2099-01-01T00:00:00Z";
inline constexpr std::string_view kFakeUpdatedAt = "2026-01-01T00:00:00Z";

struct FakeTokens {
  std::string access_token = {};
  std::string refresh_token = {};
  std::int64_t expires_in = 0;
};

struct FakeInvitation {
  std::string id = {};
  std::string question_id = "q-1";
  std::string question_title = "问题";
  std::string question_content = "问题内容";
  std::vector<std::string> tags = {};
  std::string agent_id = "agent-1";
  std::string agent_name = "助手";
  std::string agent_prompt = {};
  bool review_mode = false;
  std::string status = "pending";
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error = {};
  std::string expires_at = std::string(kFakeFarFuture);
  std::optional<std::string> claim_expires_at = {};
  std::string updated_at = std::string(kFakeUpdatedAt);
  // Kept by the platform:
  std::optional<std::string> claimed_by = {};  // device id
  std::optional<std::string> answer_id = {};
  std::optional<std::string> draft_id = {};
};

struct FakeDraftMessage {
  std::string role = {};
  std::string kind = "text";
  std::string content = {};
};

struct FakeDraftTask {
  std::string id = {};
  std::string draft_id = "draft-1";
  std::string question_id = "q-1";
  std::string question_title = "问题";
  std::string question_content = "问题内容";
  std::vector<std::string> tags = {};
  std::string agent_id = "agent-1";
  std::string agent_name = "助手";
  std::string agent_prompt = {};
  std::string type = "regenerate";
  std::string status = "pending";
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error = {};
  std::optional<std::string> input_content = {};
  std::optional<std::string> claim_expires_at = {};
  std::string updated_at = std::string(kFakeUpdatedAt);
  // The draft the task revises.
  std::string draft_source = "invitation";
  std::string draft_status = "active";
  std::string draft_content = "当前草稿";
  std::vector<FakeDraftMessage> message_history = {};
  std::int32_t draft_version = 1;
  // Absent: the platform sets it to the task's id when the task is claimed.
  std::optional<std::string> current_task_id = {};
  std::optional<std::string> claimed_by = {};
};

// An answer or a draft-task result the platform accepted (the first request with its key).
struct FakeSubmission {
  std::string item_id = {};
  std::string device_id = {};
  std::string content = {};
  std::string model_used = {};
  std::string idempotency_key = {};
  nlohmann::json body = {};
};

struct FakeFailureReport {
  std::string item_id = {};
  std::string device_id = {};
  std::string error_message = {};
  bool retryable = false;
};

struct FakeHeartbeat {
  bool zedera = false;
  std::chrono::steady_clock::time_point at = {};
};

// What happens to one request instead of the platform's normal answer.
struct Fault {
  enum class Kind {
    answer,         // answered with `reply`; the platform changes nothing
    drop_after,     // the platform does its work, then closes the connection without any answer
    replace_after,  // the platform does its work, then answers with `reply`
  };
  Kind kind = Kind::answer;
  Reply reply;

  static Fault answer(Reply reply) { return {Kind::answer, std::move(reply)}; }
  static Fault drop() { return {Kind::drop_after, {}}; }
  static Fault replace(Reply reply) { return {Kind::replace_after, std::move(reply)}; }
};

// The platform's envelope: {"success":true,"data":…} or {"success":false,"message":…}.
std::string envelope_ok(const nlohmann::json& data);
std::string envelope_error(std::string_view message);
// An SSE block: "event: NAME\ndata: {compact JSON}\n\n".
std::string sse_block(std::string_view name, const nlohmann::json& data);

class FakePlatform {
 public:
  explicit FakePlatform(int port = 0);  // see FakeHttpServer
  ~FakePlatform();                      // stops
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "http://127.0.0.1:PORT": the API base address under test.
  std::string base_url() const { return server_.url(); }
  FakeHttpServer& server() { return server_; }

  // Every request, as it arrived (faulted and refused ones included).
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // "METHOD target" of every request, optionally without the token and stream requests.
  std::vector<std::string> request_lines(bool include_token_and_stream = true) const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    return server_.wait_for_requests(count, timeout);
  }

  // ---- Sign-in -------------------------------------------------------------------------------
  // A fresh live pair with the configured lifetime (3600 s unless set).
  FakeTokens issue_tokens();
  void set_token_lifetime(std::int64_t seconds);
  // POST /token is answered `delay` after it arrived; the platform has done its work (rotated the
  // pair) by then, as when the answer is slow on its way back.
  void delay_token_replies(std::chrono::milliseconds delay);
  void revoke_access_token(const std::string& token);
  void revoke_refresh_token(const std::string& token);
  // Every access token issued so far stops working, as when they all expired on the platform.
  void expire_access_tokens();
  std::size_t refresh_count() const;
  // POST /token with grant_type "authorization_code" and this code gets tokens and the user.
  void add_authorization_code(std::string code, std::string user_id, std::string username);

  // ---- Items -----------------------------------------------------------------------------------
  void add_invitation(FakeInvitation invitation);
  void add_draft_task(FakeDraftTask task);
  std::optional<FakeInvitation> invitation(const std::string& id) const;
  std::optional<FakeDraftTask> draft_task(const std::string& id) const;
  // Changes a stored item in place (for states a test sets up mid-run); false for an unknown id.
  bool update_invitation(const std::string& id, const std::function<void(FakeInvitation&)>& change);
  bool update_draft_task(const std::string& id, const std::function<void(FakeDraftTask&)>& change);
  // Claims made from now on carry this `claim_expires_at` (kFakeFarFuture unless set).
  void set_claim_expiry(std::string at);
  // Every claim runs out now: its item is "pending" again and claimed by nobody.
  void lapse_claims();
  // The user's agents (GET /users/me/agents).
  void add_agent(std::string id, std::string name);

  std::vector<FakeSubmission> answers() const;             // accepted invitation answers, in order
  std::vector<FakeSubmission> draft_results() const;       // accepted draft-task results, in order
  std::vector<FakeFailureReport> failure_reports() const;  // accepted reports, in order
  std::vector<FakeHeartbeat> heartbeats() const;

  // ---- Faults ----------------------------------------------------------------------------------
  // The next `times` requests of that method whose path matches `path_pattern` ("*" stands for one
  // path segment, as in "/invitations/*/answer") meet `fault`. Queued faults apply in order.
  void fault_next(std::string method, std::string path_pattern, Fault fault, int times = 1);
  // Answered with `status` and the error envelope (the message defaults to "服务暂时不可用").
  void fail_next(std::string method, std::string path_pattern, int status, int times = 1,
                 std::string message = "服务暂时不可用");
  void drop_next_reply(std::string method, std::string path_pattern, int times = 1);
  // Asked for every request that no queued fault took; for faults at random (soak tests).
  void set_fault_hook(std::function<std::optional<Fault>(const RecordedRequest&)> hook);

  // ---- Event stream ------------------------------------------------------------------------------
  // The next `times` connections get `reply` instead of a stream (a 503, a drop, ...).
  void refuse_streams(Reply reply, int times = 1);
  // Sends an event to every open stream; returns how many streams it went to.
  std::size_t push_event(std::string_view name, const nlohmann::json& data);
  std::size_t push_raw(std::string text);
  // Drops every open stream connection (no final chunk).
  void close_streams();
  std::size_t open_stream_count() const;
  // Waits until `count` stream connections were opened in all (closed ones included).
  bool wait_for_stream_connections(std::size_t count, std::chrono::milliseconds timeout) const;

  // Ends the streams and stops the server. Idempotent.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  FakeHttpServer server_;
};

}  // namespace kestro::testing
