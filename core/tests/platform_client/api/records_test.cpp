// The platform's records: marks, object and array forms, and the error texts that name what was
// expected. Lists are read from the body's text (duplicates refused), the rest from a JSON value.
#include <gtest/gtest.h>

#include "platform_client/platform_api.hpp"

namespace kestro::core {
namespace {

// Reads the body's text directly and folds the outcome into one string, so a table row can hold
// either "ok" or the whole error text. Rows about duplicate members have to come through here:
// nlohmann::json::parse keeps one value per name, so from_value would no longer see the second.
template <class T>
std::string from_text(std::string_view text) {
  auto result = json::read_text<T>(text);
  return result ? "ok" : result.error();
}
// The same folding for records read from a parsed value. The text must be well-formed JSON,
// because parse throws on a syntax error and the test would end in an exception instead of an
// error text to compare.
template <class T>
std::string from_value(std::string_view text) {
  auto result = json::read<T>(nlohmann::json::parse(text));
  return result ? "ok" : result.error();
}

// One table row. `name` goes into SCOPED_TRACE so that a failure tells which row it came from;
// `expected` is compared whole, so a change of wording in an error text fails the row.
struct Case {
  std::string name;
  std::string text;
  std::string expected;
};

// Members without braces and without `attempt_count`, so that a row can append a count of its own
// choice. The text ends without a comma; whatever is appended has to start with one.
const std::string kInvitationItem =
    R"("id":"i1","question_id":"q1","question_title":"t","agent_id":"a1","agent_name":"n","status":"pending",)"
    R"("expires_at":"e","updated_at":"u")";

// Adds the braces of the single entry and the envelope round it, so the argument is a bare member
// list.
std::string invitation_list(const std::string& item_members) {
  return R"({"success":true,"data":{"items":[{)" + item_members + "}]}}";
}

// Absent and null are told apart: `items` may be left out, but null in its place is refused, while
// the entry's own optionals do take null. When several members are missing the error names just
// one, as in the row without id and status, which reports `id`.
TEST(InvitationRecords, PendingListEntries) {
  using Envelope = ApiEnvelope<InvitationListPayload>;
  // The count is a signed 32-bit integer: -1 and 2147483647 pass, 2147483648 is one too many and
  // an invalid value, while 2.0 and "2" are of the wrong type although they denote a whole number.
  // An array has no names to go by, so 10 values for 11 fields fail on the length, where an object
  // would name the missing field.
  const Case cases[] = {
      {"empty items", R"({"success":true,"data":{"items":[]}})", "ok"},
      {"no items", R"({"success":true,"data":{}})", "ok"},
      {"null items", R"({"success":true,"data":{"items":null}})", "invalid type: null, expected a sequence"},
      {"optionals null",
       invitation_list(kInvitationItem + R"(,"attempt_count":-1,"last_error":null,"claim_expires_at":null)"), "ok"},
      {"count max", invitation_list(kInvitationItem + R"(,"attempt_count":2147483647)"), "ok"},
      {"count too big", invitation_list(kInvitationItem + R"(,"attempt_count":2147483648)"),
       "invalid value: integer `2147483648`, expected i32"},
      {"count with fraction", invitation_list(kInvitationItem + R"(,"attempt_count":2.0)"),
       "invalid type: floating point `2.0`, expected i32"},
      {"count as text", invitation_list(kInvitationItem + R"(,"attempt_count":"2")"),
       "invalid type: string \"2\", expected i32"},
      {"no expires_at",
       invitation_list(R"("id":"i","question_id":"q","question_title":"t","agent_id":"a",)"
                       R"("agent_name":"n","status":"s","attempt_count":0,"updated_at":"u")"),
       "missing field `expires_at`"},
      {"neither id nor status", invitation_list(R"("question_id":"q","attempt_count":0)"), "missing field `id`"},
      {"unknown member", invitation_list(kInvitationItem + R"(,"attempt_count":0,"x":{"y":[1,null]})"), "ok"},
      {"status twice", invitation_list(kInvitationItem + R"(,"attempt_count":0,"status":"again")"),
       "duplicate field `status`"},
      {"entry as short array", R"({"success":true,"data":{"items":[["i","q","t","a","n","s",0,null,"e",null]]}})",
       "invalid length 10, expected struct ApiInvitationListItem with 11 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_text<Envelope>(c.text), c.expected);
  }
  // The table shows just that reading succeeds; this entry shows that the values land in the right
  // fields.
  auto read = json::read_text<Envelope>(invitation_list(kInvitationItem + R"(,"attempt_count":3,"last_error":"x")"));
  // ASSERT rather than EXPECT, because the next line dereferences `data` and takes the first
  // entry.
  ASSERT_TRUE(read && read->data && read->data->items.size() == 1);
  const auto& item = read->data->items[0];
  EXPECT_EQ(item.id, "i1");
  EXPECT_EQ(item.attempt_count, 3);
  EXPECT_EQ(item.last_error, "x");
  EXPECT_FALSE(item.claim_expires_at);
}

// The least that a detail needs in object form, again without braces: the question needs a title,
// the agent nothing at all.
const std::string kDetail =
    R"("status":"claimed","attempt_count":1,"updated_at":"u","question":{"title":"t"},"agent":{})";

// A field with a default may be left out but not set to null: `"agent":{}` passes,
// `"review_mode":null` does not. For the same reason an empty array will do for the agent. The
// agent itself is required, so the array form with 8 of its 9 values fails, and optionals in the
// middle of an array need a null to hold their place.
TEST(InvitationRecords, DetailAndResults) {
  const Case detail_cases[] = {
      {"minimal", "{" + kDetail + "}", "ok"},
      {"with an id", R"({"id":"x",)" + kDetail + "}", "ok"},
      {"no question", R"({"status":"s","attempt_count":1,"updated_at":"u","agent":{}})", "missing field `question`"},
      {"null question", R"({"status":"s","attempt_count":1,"updated_at":"u","question":null,"agent":{}})",
       "invalid type: null, expected struct ApiQuestion"},
      {"agent as empty array", R"({"status":"s","attempt_count":1,"updated_at":"u","question":["t"],"agent":[]})",
       "ok"},
      {"null review mode",
       R"({"status":"s","attempt_count":1,"updated_at":"u","question":{"title":"t"},)"
       R"("agent":{"review_mode":null}})",
       "invalid type: null, expected a boolean"},
      {"null content",
       R"({"status":"s","attempt_count":1,"updated_at":"u","question":{"title":"t","content":null},)"
       R"("agent":{}})",
       "invalid type: null, expected a string"},
      {"array form", R"(["s",null,null,1,null,null,"u",["t"],[]])", "ok"},
      {"array without its last", R"(["s",null,null,1,null,null,"u",["t"]])",
       "invalid length 8, expected struct ApiInvitationDetail with 9 elements"},
      {"not a record", "5", "invalid type: integer `5`, expected struct ApiInvitationDetail"},
  };
  for (const auto& c : detail_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_value<ApiInvitationDetail>(c.text), c.expected);
  }

  // An empty tag object is accepted and keeps its place in the list with an empty name, so the
  // list has two entries, not one.
  auto tags = json::read<ApiInvitationDetail>(nlohmann::json::parse(
      R"({"status":"s","attempt_count":1,"updated_at":"u","question":{"title":"t","tags":[{},{"name":"a"}]},)"
      R"("agent":{"prompt":"p","review_mode":true}})"));
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->question.tags.size(), 2u);
  EXPECT_EQ(tags->question.tags[0].name, "");
  EXPECT_EQ(tags->question.tags[1].name, "a");
  EXPECT_TRUE(tags->agent.review_mode);

  EXPECT_EQ(from_value<InvitationClaimPayload>(R"({"status":"claimed"})"), "missing field `claim_expires_at`");
  EXPECT_EQ(from_value<InvitationClaimPayload>(R"({"status":"claimed","claim_expires_at":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(from_value<FailInvitationPayload>("[]"),
            "invalid length 0, expected struct FailInvitationPayload with 1 element");
  // A null answer counts as no answer and is no error in itself, so reading goes on to the missing
  // invitation.
  EXPECT_EQ(from_value<SubmitInvitationAnswerPayload>(R"({"answer":null})"), "missing field `invitation`");
  // Too many values give a different text from too few: it tells the length found, 5, but names no
  // record.
  EXPECT_EQ(
      from_value<SubmitInvitationAnswerPayload>(R"({"answer":["a","c","s","p","x"],"invitation":{)" + kDetail + "}}"),
      "invalid length 5, expected fewer elements in array");

  // The answer is found although it follows the invitation. An absent `published_at` and a null
  // `draft` both end up as empty optionals.
  auto submitted = json::read<SubmitInvitationAnswerPayload>(nlohmann::json::parse(
      R"({"invitation":{)" + kDetail + R"(},"answer":{"id":"a","content":"c","status":"s"},"draft":null})"));
  ASSERT_TRUE(submitted);
  ASSERT_TRUE(submitted->answer);
  EXPECT_FALSE(submitted->answer->published_at);
  EXPECT_FALSE(submitted->draft);
}

TEST(DraftTaskRecords, ListDetailAndClaim) {
  // Holds a count already, so the row that appends another one makes a duplicate. `type` is left
  // out for the rows to add or omit.
  const std::string item =
      R"("id":"d1","draft_id":"dr","question_id":"q","question_title":"t","agent_id":"a","agent_name":"n",)"
      R"("status":"pending","attempt_count":-1,"updated_at":"u")";
  using Envelope = ApiEnvelope<DraftTaskListPayload>;
  const Case list_cases[] = {
      {"entry", R"({"success":true,"data":{"items":[{"type":"rewrite",)" + item + "}]}}", "ok"},
      {"no type", R"({"success":true,"data":{"items":[{)" + item + "}]}}", "missing field `type`"},
      {"count named twice", R"({"success":true,"data":{"items":[{"type":"r",)" + item + R"(,"attempt_count":1}]}})",
       "duplicate field `attempt_count`"},
  };
  for (const auto& c : list_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_text<Envelope>(c.text), c.expected);
  }

  const std::string draft = R"({"id":"dr","question_id":"q","agent_id":"a","source":"s","status":"st","version":2})";
  // Everything but the draft, without braces, so that each row using it can bring its own draft.
  const std::string rest = R"("id":"d","draft_id":"dr","status":"s","type":"t","attempt_count":0,"updated_at":"u",)"
                           R"("question":{"title":"t"},"agent":{})";
  // The draft has nine fields and the last is optional: eight values pass, while seven stop short
  // of the required version. The error for seven still speaks of 9 elements, the full count.
  const Case detail_cases[] = {
      {"minimal", "{" + rest + R"(,"draft":)" + draft + "}", "ok"},
      {"no agent",
       R"({"id":"d","draft_id":"dr","status":"s","type":"t","attempt_count":0,"updated_at":"u",)"
       R"("question":{"title":"t"},"draft":)" +
           draft + "}",
       "missing field `agent`"},
      {"null draft", "{" + rest + R"(,"draft":null})", "invalid type: null, expected struct ApiDraftTaskDraft"},
      {"null history",
       "{" + rest +
           R"(,"draft":{"id":"dr","question_id":"q","agent_id":"a","source":"s",)"
           R"("status":"st","version":2,"message_history":null}})",
       "invalid type: null, expected a sequence"},
      {"draft without id and version", "{" + rest + R"(,"draft":{"question_id":"q"}})", "missing field `id`"},
      {"message without kind",
       "{" + rest +
           R"(,"draft":{"id":"dr","question_id":"q","agent_id":"a","source":"s",)"
           R"("status":"st","version":2,"message_history":[{"role":"r","content":"c"}]}})",
       "missing field `kind`"},
      {"draft as eight values", "{" + rest + R"(,"draft":["dr","q","a","s","st","",[["r","k","c"]],2]})", "ok"},
      {"draft as seven values", "{" + rest + R"(,"draft":["dr","q","a","s","st","",[]]})",
       "invalid length 7, expected struct ApiDraftTaskDraft with 9 elements"},
      {"agent of three",
       R"({"id":"d","draft_id":"dr","status":"s","type":"t","attempt_count":0,"updated_at":"u",)"
       R"("question":["t"],"agent":["n","p","x"],"draft":)" +
           draft + "}",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : detail_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_value<ApiDraftTaskDetail>(c.text), c.expected);
  }

  auto history = json::read<ApiDraftTaskDetail>(
      nlohmann::json::parse("{" + rest + R"(,"draft":["dr","q","a","s","st","",[["r","k","c"]],2]})"));
  ASSERT_TRUE(history);
  // The size has to be certain before the first message is indexed below.
  ASSERT_EQ(history->draft.message_history.size(), 1u);
  // Array values are matched by position: of "r", "k", "c" the second is the kind.
  EXPECT_EQ(history->draft.message_history[0].kind, "k");
  EXPECT_FALSE(history->draft.current_task_id);

  // Unlike the invitation's claim, this one may lack its expiry; the status is what it cannot do
  // without.
  EXPECT_EQ(from_value<DraftTaskClaimPayload>(R"({"status":"claimed"})"), "ok");
  EXPECT_EQ(from_value<DraftTaskClaimPayload>(R"({"claim_expires_at":"t"})"), "missing field `status`");
}

// The written text is compared as a string, so the order of the members counts as well as their
// values. An empty optional is written as null and not dropped.
TEST(AccountRecords, WindowFormWritesAbsentOptionalsAsNull) {
  DraftAnswerSummary draft{"d", "q", "t", "a", "n", "c", "draft", std::nullopt, "u"};
  EXPECT_EQ(json::window_text(draft),
            R"({"id":"d","question_id":"q","question_title":"t","agent_id":"a","agent_name":"n",)"
            R"("current_content":"c","status":"draft","published_answer_id":null,"updated_at":"u"})");
  AssistantOverviewStats stats{1, 2, 3, 4, 5, std::nullopt};
  EXPECT_EQ(json::window_text(stats),
            R"({"today_invites":1,"today_answers":2,"total_invites":3,"total_answers":4,"draft_count":5,)"
            R"("last_success_at":null})");
  // A list is written as a plain array, and the blanks around the id are kept.
  EXPECT_EQ(json::window_text(std::vector<AgentSummary>{{" a ", "n"}}), R"([{"id":" a ","name":"n"}])");
}

// The largest count is 2^64 - 1, which a signed or floating-point step on the way would spoil.
// Five values are enough for six fields because the last is optional; with four a count is
// missing.
TEST(AccountRecords, CountsAreUnsigned64) {
  const Case cases[] = {
      {"max", R"([0,0,0,0,18446744073709551615])", "ok"},
      {"negative", R"([0,0,0,0,-1])", "invalid value: integer `-1`, expected u64"},
      {"fraction", R"([0,0,0,0,1.5])", "invalid type: floating point `1.5`, expected u64"},
      {"four", R"([0,0,0,0])", "invalid length 4, expected struct AssistantOverviewStats with 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_text<AssistantOverviewStats>(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kestro::core
