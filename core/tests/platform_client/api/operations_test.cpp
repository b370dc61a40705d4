// Every operation against the loopback server: what goes on the wire and how the answer is read.
#include <gtest/gtest.h>

#include <functional>

#include "core/tests/platform_client/api/loopback_sender.hpp"
#include "tests/support/fake_http_server.hpp"

namespace kestro::core {
namespace {

using kestro::testing::FakeHttpServer;
using kestro::testing::Reply;

// Flattens a result to "ok" or its error. A RequestError with a status gets it appended, as in
// "认领邀请失败 @409"; without one the text stands alone. The branch must be resolved at compile time,
// because operations that fail with a plain string have no message or status to read. The value is
// never looked at, so results without one work as well.
template <class T, class E>
std::string outcome(const tl::expected<T, E>& result) {
  if (result) return "ok";
  if constexpr (std::is_same_v<E, RequestError>) {
    return result.error().message + (result.error().status ? " @" + std::to_string(*result.error().status) : "");
  } else {
    return result.error();
  }
}

// Serves both as the answer to a detail request and as the invitation nested in the replies to an
// answer or a failure report.
const std::string kDetail =
    R"({"status":"claimed","attempt_count":1,"updated_at":"u","question":{"title":"t"},"agent":{}})";
// Differs from the invitation detail in that it also carries ids, a type and a nested draft
// record.
const std::string kDraftDetail =
    R"({"id":"d","draft_id":"dr","status":"s","type":"t","attempt_count":0,"updated_at":"u",)"
    R"("question":{"title":"t"},"agent":{},)"
    R"("draft":{"id":"dr","question_id":"q","agent_id":"a","source":"s","status":"st","version":2}})";

// The data is inserted as raw JSON text, so the argument must already be valid JSON; a plain word
// would break the envelope.
std::string ok_with(const std::string& data) { return R"({"success":true,"data":)" + data + "}"; }

// One row per operation: the call to make, the request it must produce and the answer it gets. The
// base address and the sender are parameters of the call, so the table can be built without a
// running server.
struct OperationCase {
  std::string name;
  std::function<std::string(std::string_view base, PlatformSender& send)> call;
  std::string method;
  std::string target;
  std::string body;  // the exact bytes of a POST; empty for a GET
  std::string reply;
};

// The expected bodies list their members in alphabetical order, the order in which nlohmann::json
// keeps object keys by default. The answers are small but pass each operation's reader: a claimed
// draft task needs no expiry time, and an empty data object is a valid empty task list.
std::vector<OperationCase> operation_cases() {
  using S = PlatformSender;
  using V = std::string_view;
  return {
      {"pending invitations", [](V b, S& s) { return outcome(list_pending_invitations(b, 20, s)); }, "GET",
       "/invitations?status=pending&limit=20", "", ok_with(R"({"items":[]})")},
      {"pending draft tasks", [](V b, S& s) { return outcome(list_pending_draft_tasks(b, 7, s)); }, "GET",
       "/draft-tasks?status=pending&limit=7", "", ok_with(R"({})")},
      {"invitation detail", [](V b, S& s) { return outcome(fetch_invitation_detail(b, "42", s)); }, "GET",
       "/invitations/42", "", ok_with(kDetail)},
      {"draft task detail", [](V b, S& s) { return outcome(fetch_draft_task_detail(b, "d-1", s)); }, "GET",
       "/draft-tasks/d-1", "", ok_with(kDraftDetail)},
      {"presence", [](V b, S& s) { return outcome(update_agent_presence(b, true, s)); }, "POST", "/agents/heartbeat",
       R"({"zedera":true})", R"({"success":true})"},
      {"claim invitation", [](V b, S& s) { return outcome(claim_invitation(b, "i1", "dev", s)); }, "POST",
       "/invitations/i1/claim", R"({"device_id":"dev"})", ok_with(R"({"status":"c","claim_expires_at":"t"})")},
      {"claim draft task", [](V b, S& s) { return outcome(claim_draft_task(b, "d1", "dev", s)); }, "POST",
       "/draft-tasks/d1/claim", R"({"device_id":"dev"})", ok_with(R"({"status":"c"})")},
      {"submit answer",
       [](V b, S& s) {
         // Content is sent with its outer spaces and the negative response time as it is, so the
         // operation neither trims nor clamps. The empty initial_draft in the expected body isn't
         // an argument; the operation adds it.
         return outcome(submit_invitation_answer(b, "i1", "dev", " 答案 ", -5, "m", "invitation-answer:i1", s));
       },
       "POST", "/invitations/i1/answer",
       R"({"content":" 答案 ","device_id":"dev","idempotency_key":"invitation-answer:i1","initial_draft":"",)"
       R"("model_used":"m","response_time":-5})",
       ok_with(R"({"invitation":)" + kDetail + "}")},
      {"submit draft task", [](V b, S& s) { return outcome(submit_draft_task(b, "d1", "dev", "new", "m", "k", s)); },
       "POST", "/draft-tasks/d1/submit",
       R"({"content":"new","device_id":"dev","idempotency_key":"k","model_used":"m"})",
       R"({"success":true,"data":null})"},
      {"fail invitation", [](V b, S& s) { return outcome(fail_invitation(b, "i1", "dev", " 超时\n", false, s)); },
       "POST", "/invitations/i1/fail", R"({"device_id":"dev","error_message":" 超时\n","retryable":false})",
       ok_with(R"({"invitation":)" + kDetail + "}")},
      {"fail draft task", [](V b, S& s) { return outcome(fail_draft_task(b, "d1", "dev", "e", true, s)); }, "POST",
       "/draft-tasks/d1/fail", R"({"device_id":"dev","error_message":"e","retryable":true})", R"({"success":true})"},
  };
}

TEST(PlatformOperations, EachSendsItsRequestAndReadsItsAnswer) {
  FakeHttpServer server;
  testing::LoopbackSender send;
  // Trailing "/" characters of the base are all dropped.
  const std::string base = server.url("///");
  for (const auto& c : operation_cases()) {
    SCOPED_TRACE(c.name);
    // Routes are registered by path alone, so "/invitations?status=pending&limit=20" becomes
    // "/invitations". A target without "?" stays whole, because find then returns npos and substr
    // takes everything. The query is still checked below through the full target.
    auto path = c.target.substr(0, c.target.find('?'));
    server.on(c.method, path, Reply::json(200, c.reply));
    // The server keeps its requests over the whole loop, so the check is for one more than before.
    // An operation that sent twice, or not at all, would fail here.
    auto before = server.request_count();
    EXPECT_EQ(c.call(base, send), "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& seen = requests.back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.header("User-Agent"), "kestro-assistant/1.0.0");
    EXPECT_EQ(seen.header("Authorization"), "Bearer token-1");
    // For the GET rows the expected body is empty, so this also checks that they send none.
    EXPECT_EQ(seen.body, c.body);
  }
}

// Claims, answers, failure reports and presence return the status with their error, while lists
// and details return text alone: a 429 on a detail shows only the server's message. Lists go by
// the envelope and ignore the status, so a 500 with good data is "ok". A 200 can still fail, as
// when a claim comes back without data and gives "@200".
TEST(PlatformOperations, StatusAndEnvelopeDecideTheResult) {
  FakeHttpServer server;
  testing::LoopbackSender send;
  const auto base = server.url();
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    Reply reply;
    std::function<std::string()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"claim conflict", "POST", "/invitations/i1/claim",
       Reply::json(409, R"({"success":false,"message":"已被其他设备认领"})"),
       [&] { return outcome(claim_invitation(base, "i1", "dev", send)); }, "已被其他设备认领 @409"},
      {"claim conflict without message", "POST", "/invitations/i1/claim", Reply::json(409, R"({"success":false})"),
       [&] { return outcome(claim_invitation(base, "i1", "dev", send)); }, "认领邀请失败 @409"},
      {"claim without data", "POST", "/invitations/i1/claim", Reply::json(200, R"({"success":true})"),
       [&] { return outcome(claim_invitation(base, "i1", "dev", send)); }, "认领邀请失败 @200"},
      {"answer with null data", "POST", "/invitations/i1/answer", Reply::json(200, R"({"success":true,"data":null})"),
       [&] { return outcome(submit_invitation_answer(base, "i1", "dev", "c", 1, "m", "k", send)); },
       "提交回答失败 @200"},
      {"detail that does not fit", "GET", "/invitations/42", Reply::json(200, ok_with(R"({"status":"s"})")),
       [&] { return outcome(fetch_invitation_detail(base, "42", send)); },
       "获取邀请详情失败: missing field `attempt_count`"},
      {"rate limited detail", "GET", "/draft-tasks/d1",
       Reply::json(429, R"({"success":false,"message":"请求过于频繁"})"),
       [&] { return outcome(fetch_draft_task_detail(base, "d1", send)); }, "请求过于频繁"},
      {"list answered 500 with a good envelope", "GET", "/invitations", Reply::json(500, ok_with(R"({"items":[]})")),
       [&] { return outcome(list_pending_invitations(base, 20, send)); }, "ok"},
      {"list failed without message", "GET", "/draft-tasks", Reply::json(200, R"({"success":false})"),
       [&] { return outcome(list_pending_draft_tasks(base, 20, send)); }, "同步草稿任务失败"},
      {"gateway page", "POST", "/agents/heartbeat", Reply::text(502, "<html>bad</html>", "text/html"),
       [&] { return outcome(update_agent_presence(base, false, send)); },
       "更新 Agent 在线状态失败: error decoding response body @502"},
      {"body cut off", "POST", "/draft-tasks/d1/fail",
       [] {
         auto reply = Reply::json(200, R"({"success":true,"data":null,"message":"long enough"})");
         // The body ends after ten bytes, although the status line and headers have already
         // arrived.
         reply.cut_after = 10;
         return reply;
       }(),
       [&] { return outcome(fail_draft_task(base, "d1", "dev", "e", true, send)); }, "body-error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on(c.method, c.path, c.reply);
    auto result = c.call();
    // "body-error" is a marker and not an expected text: the HTTP layer words this failure itself,
    // so only the parts around its words can be checked.
    if (c.expected == "body-error") {
      // The HTTP layer's own text follows the context; the status still travels.
      EXPECT_TRUE(result.starts_with("上报草稿任务失败失败: ")) << result;
      EXPECT_TRUE(result.ends_with(" @200")) << result;
      // A body that could not be read must not be reported as one that could not be decoded.
      EXPECT_EQ(result.find("error decoding"), std::string::npos) << result;
    } else {
      EXPECT_EQ(result, c.expected);
    }
  }
}

TEST(PlatformOperations, SendFailuresPassThroughUnchanged) {
  // A forced refresh after a 401 that failed keeps the 401 for the engine's rules.
  testing::FailingSender refused(RequestError{"刷新会话失败", 401});
  // Nothing is contacted at this address, because the sender fails before any request is made.
  auto claim = claim_invitation("http://127.0.0.1:9", "i1", "dev", refused);
  ASSERT_FALSE(claim);
  // Compares the whole error, so the operation may neither put its own context in front of the
  // text nor drop the status.
  EXPECT_EQ(claim.error(), (RequestError{"刷新会话失败", 401}));
  EXPECT_EQ(outcome(submit_draft_task("b", "d", "dev", "c", "m", "k", refused)), "刷新会话失败 @401");

  testing::FailingSender signed_out(RequestError{"当前未登录", std::nullopt});
  // Without a status the text has no "@" part. These operations return plain strings, or a
  // RequestError in the case of presence, and the sender's words come through alike in both.
  EXPECT_EQ(outcome(fetch_invitation_detail("b", "i", signed_out)), "当前未登录");
  EXPECT_EQ(outcome(list_pending_invitations("b", 20, signed_out)), "当前未登录");
  EXPECT_EQ(outcome(update_agent_presence("b", true, signed_out)), "当前未登录");
  EXPECT_EQ(outcome(list_agents("b", signed_out)), "当前未登录");
  // Four operations, four calls: each one tries to send exactly once and doesn't retry after a
  // failure.
  EXPECT_EQ(signed_out.calls, 4);
}

TEST(PlatformOperations, UrlBuilders) {
  // The trailing slashes are dropped before the path is added; otherwise the address would hold an
  // empty path segment.
  EXPECT_EQ(invitation_detail_url("https://p.example/api///", "42"), "https://p.example/api/invitations/42");
  // The id goes into the path unchanged, without percent-encoding, so "/" and "?" keep their
  // meaning in the address. A caller that needs them escaped has to do it first.
  EXPECT_EQ(invitation_detail_url("https://p.example/api", "a/b?c"), "https://p.example/api/invitations/a/b?c");
  // A base ending in a multi-byte character keeps it whole.
  EXPECT_EQ(draft_task_detail_url("https://p.example/é/", " x "), "https://p.example/é/draft-tasks/ x ");
  EXPECT_EQ(invitation_stream_url("h/"), "h/agents/events/stream");
  // Invitations and draft tasks share one event stream address, and a base with or without the
  // final slash leads to the same one.
  EXPECT_EQ(draft_task_stream_url("h/"), invitation_stream_url("h"));
}

}  // namespace
}  // namespace kestro::core
