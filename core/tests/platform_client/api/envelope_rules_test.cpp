// The three reading rules over one table of answers: the envelope alone, status with success and
// data, and the success check alone.
#include <gtest/gtest.h>

#include "platform_client/platform_api.hpp"
#include "platform_client/request_error.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kContext = "认领邀请失败";
const std::string kDecodeFailure = std::string(kContext) + ": error decoding response body";

http::Response answer(std::uint16_t status, std::string body) {
  http::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// The outcome of each rule as one text: "ok" or the error (rule C also gives its status).
std::string rule_a(const http::Response& response) {
  auto envelope = parse_json<ApiEnvelope<InvitationClaimPayload>>(response, kContext);
  if (!envelope) return envelope.error();
  auto data = extract_envelope_data(std::move(*envelope), kContext);
  return data ? "ok" : data.error();
}
std::string rule_b(const http::Response& response) {
  auto data = read_enveloped_data<InvitationClaimPayload>(response, kContext);
  if (data) return "ok";
  EXPECT_EQ(data.error().status, response.status);
  return data.error().message;
}
std::string rule_c(const http::Response& response) {
  auto result = ensure_backend_success(response, kContext);
  if (result) return "ok";
  EXPECT_EQ(result.error().status, response.status);
  return result.error().message;
}

TEST(EnvelopeRules, EachRuleJudgesTheTableOfAnswers) {
  const std::string claim = R"({"status":"claimed","claim_expires_at":"2026-01-01T00:00:00Z"})";
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    std::string a, b, c;
  };
  const std::string ctx(kContext);
  const Case cases[] = {
      {"2xx success with data", 200, R"({"success":true,"data":)" + claim + "}", "ok", "ok", "ok"},
      {"500 success with data", 500, R"({"success":true,"data":)" + claim + "}", "ok", ctx, ctx},
      {"200 null data", 200, R"({"success":true,"data":null})", ctx, ctx, "ok"},
      {"200 no data", 200, R"({"success":true})", ctx, ctx, "ok"},
      {"success false, empty message", 200, R"({"success":false,"message":""})", "", "", ""},
      {"success false, message", 409, R"({"success":false,"message":"已被认领"})", "已被认领", "已被认领", "已被认领"},
      {"success false, no message", 200, R"({"success":false})", ctx, ctx, ctx},
      {"502 HTML page", 502, "<html><body>Bad Gateway</body></html>", kDecodeFailure, kDecodeFailure, kDecodeFailure},
      {"204 empty", 204, "", kDecodeFailure, kDecodeFailure, kDecodeFailure},
      {"missing success", 200, R"({"data":{}})", kDecodeFailure, kDecodeFailure, kDecodeFailure},
      {"extra member", 200, R"({"code":0,"success":true,"data":)" + claim + "}", "ok", "ok", "ok"},
      {"data not the record", 200, R"({"success":true,"data":{"status":"claimed"}})", kDecodeFailure,
       ctx + ": missing field `claim_expires_at`", "ok"},
      // The typed envelope needs all three elements; the untyped one only `success`.
      {"array of two", 200, "[true," + claim + "]", kDecodeFailure, "ok", "ok"},
      {"array of one", 200, "[true]", kDecodeFailure, ctx, "ok"},
      {"array of three", 200, "[true," + claim + ",null]", "ok", "ok", "ok"},
      // Positions in the reader's message could read like a status code: never shown.
      {"broken at a position", 200, std::string(429, ' ') + "{", kDecodeFailure, kDecodeFailure, kDecodeFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = answer(c.status, c.body);
    EXPECT_EQ(rule_a(response), c.a);
    EXPECT_EQ(rule_b(response), c.b);
    EXPECT_EQ(rule_c(response), c.c);
  }
}

TEST(EnvelopeRules, UnreadableBodyGivesTheHttpLayersText) {
  auto response = answer(200, R"({"success":true)");
  response.body_error = "connection closed while reading the body";
  const std::string expected = std::string(kContext) + ": connection closed while reading the body";
  EXPECT_EQ(rule_a(response), expected);
  EXPECT_EQ(rule_b(response), expected);
  EXPECT_EQ(rule_c(response), expected);
}

TEST(EnvelopeRules, DuplicateMembersInTheUntypedEnvelopeAndItsData) {
  // The envelope's own member twice is refused; inside the data value the later one wins.
  EXPECT_EQ(rule_b(answer(200, R"({"success":true,"success":true})")), kDecodeFailure);
  auto detail = read_enveloped_data<InvitationClaimPayload>(
      answer(200, R"({"success":true,"data":{"status":"a","status":"b","claim_expires_at":"t"}})"), kContext);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->status, "b");
}

}  // namespace
}  // namespace kestro::core
