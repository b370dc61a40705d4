/*
 * Pins down how the flow-state records turn into JSON and back, and how a stored state is tied to
 * a user. There are two written forms: the window form is text with members in a fixed order of
 * its own, while the file form is a JSON value whose keys come out sorted. One reader takes both,
 * and also an array form that matches values by position. The reading tests are mostly tables that
 * pair an input with "ok" or the exact error text. The last test checks when a state is kept and
 * when it is replaced for a given user id.
 */
#include "engine/flow_state_records.hpp"

#include <gtest/gtest.h>

namespace {

using kestro::core::DraftRevisionFlowState;
using kestro::core::DraftRevisionTaskItem;
using kestro::core::EngineActivityEntry;
using kestro::core::InvitationAnswerFlowState;
using kestro::core::InvitationAnswerTaskItem;
namespace json = kestro::json;
using nlohmann::ordered_json;

// Folds success and failure into one string so that a table can mix good and bad inputs. Only
// errors about the shape of the data come back this way; text that is not JSON at all throws from
// the parse.
template <class T>
std::string read_error(std::string_view text) {
  auto result = json::read<T>(nlohmann::json::parse(text));
  return result ? std::string("ok") : result.error();
}

// Keys of a file-form object in the order the file lists them.
std::vector<std::string> keys(const nlohmann::json& object) {
  // nlohmann::json keeps object members sorted by key, so iterating gives the same order that
  // dumping the value would.
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

// The values are hard ones for a round trip: a non-ASCII title with quotes, a line break in the
// answer and a negative attempt_count. Optionals that are not set here stay empty.
InvitationAnswerTaskItem invitation_item(std::string id) {
  InvitationAnswerTaskItem item;
  item.id = std::move(id);
  item.question_id = "q";
  item.question_title = "标题 \"quoted\"";
  item.status = "pending";
  item.local_status = "claiming";
  item.attempt_count = -1;
  item.updated_at = "2026-01-02T03:04:05Z";
  item.synced_at = "2026-01-02T03:04:06+00:00";
  item.answer_content = "line\nnext";
  return item;
}

// Initialised by position, so the values must follow the member order of the record. The last two
// are the optional invitation_id, set here, and question_title, left empty.
EngineActivityEntry activity(std::string id) {
  return {std::move(id), "2026-01-02T03:04:05+00:00", "info",      "submit-succeeded", "invitation",
          "已提交",      std::string("inv-1"),        std::nullopt};
}

TEST(FlowStateRecords, DefaultStatesInTheWindowForm) {
  // Counters, flags and empty lists are written even at their defaults, while unset optionals such
  // as owner_user_id and last_error do not appear.
  EXPECT_EQ(json::window_text(InvitationAnswerFlowState{}),
            R"({"phase":"idle","connection_state":"disconnected","automation_paused":false,"pending_count":0,)"
            R"("rate_limit_streak":0,"metrics":{"processed_count":0,"completed_count":0,"retryable_failure_count":0,)"
            R"("terminal_failure_count":0,"reconcile_count":0,"rate_limited_count":0},"items":[],"activities":[]})");
  // The draft state has no rate_limit_streak, and its metrics lack reconcile_count and
  // rate_limited_count.
  EXPECT_EQ(json::window_text(DraftRevisionFlowState{}),
            R"({"phase":"idle","connection_state":"disconnected","automation_paused":false,"pending_count":0,)"
            R"("metrics":{"processed_count":0,"completed_count":0,"retryable_failure_count":0,)"
            R"("terminal_failure_count":0},"items":[],"activities":[]})");
}

TEST(FlowStateRecords, FileFormKeysAreInByteOrder) {
  // Sorting puts "pending_count" before "phase" because 'e' comes before 'h', whereas the window
  // form starts with phase.
  auto invitation = json::file_value(InvitationAnswerFlowState{});
  EXPECT_EQ(keys(invitation), (std::vector<std::string>{"activities", "automation_paused", "connection_state", "items",
                                                        "metrics", "pending_count", "phase", "rate_limit_streak"}));
  EXPECT_EQ(keys(invitation["metrics"]),
            (std::vector<std::string>{"completed_count", "processed_count", "rate_limited_count", "reconcile_count",
                                      "retryable_failure_count", "terminal_failure_count"}));
  auto draft = json::file_value(DraftRevisionFlowState{});
  EXPECT_EQ(keys(draft), (std::vector<std::string>{"activities", "automation_paused", "connection_state", "items",
                                                   "metrics", "pending_count", "phase"}));
  EXPECT_EQ(keys(draft["metrics"]), (std::vector<std::string>{"completed_count", "processed_count",
                                                              "retryable_failure_count", "terminal_failure_count"}));

  // All 17 members are given by position and the last two are empty optionals, so both forms below
  // list 15 keys. The empty strings are still written: only an unset optional drops its key, not
  // an empty value.
  DraftRevisionTaskItem item{"t", "d", "",   "",  "",  "",  "",           "s",         "l",
                             0,   "e", "in", "c", "u", "y", std::nullopt, std::nullopt};
  EXPECT_EQ(json::window_text(item),
            R"({"id":"t","draft_id":"d","question_id":"","question_title":"","agent_id":"","agent_name":"","type":"",)"
            R"("status":"s","local_status":"l","attempt_count":0,"last_error":"e","input_content":"in",)"
            R"("claim_expires_at":"c","updated_at":"u","synced_at":"y"})");
  EXPECT_EQ(keys(json::file_value(item)),
            (std::vector<std::string>{"agent_id", "agent_name", "attempt_count", "claim_expires_at", "draft_id", "id",
                                      "input_content", "last_error", "local_status", "question_id", "question_title",
                                      "status", "synced_at", "type", "updated_at"}));

  // With both optionals set, all eight members show up. The window form puts these two last, while
  // the file form sorts them in among the rest.
  auto entry = activity("a");
  entry.question_title = "q";
  EXPECT_EQ(json::window_text(entry),
            R"({"id":"a","created_at":"2026-01-02T03:04:05+00:00","level":"info","kind":"submit-succeeded",)"
            R"("source":"invitation","message":"已提交","invitation_id":"inv-1","question_title":"q"})");
  EXPECT_EQ(keys(json::file_value(entry)), (std::vector<std::string>{"created_at", "id", "invitation_id", "kind",
                                                                     "level", "message", "question_title", "source"}));
}

TEST(FlowStateRecords, BothFormsReadBackEqual) {
  InvitationAnswerFlowState state;
  state.owner_user_id = "u1";
  state.phase = "running";
  state.cooldown_until = "2026-01-02T03:04:05.5+00:00";
  // This is the largest 32-bit unsigned value, and the version on the next line is the largest
  // 64-bit one. The latter would not survive a detour through a double or a signed integer.
  state.rate_limit_streak = 4294967295u;
  state.processed_invitation_version = 18446744073709551615ULL;
  state.metrics.reconcile_count = 3;
  state.metrics.last_processing_duration_ms = 12;
  state.items = {invitation_item("a"), invitation_item("b")};
  // Only the second item gets this optional, so one list holds both a set and an unset case.
  state.items[1].claim_expires_at = "x";
  state.activities = {activity("1"), activity("2")};

  auto from_file = json::read<InvitationAnswerFlowState>(json::file_value(state));
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(*from_file, state);
  // The window form is text and has to be parsed first, whereas file_value already gives a JSON
  // value. The same reader must then rebuild an equal state from either.
  auto from_window = json::read<InvitationAnswerFlowState>(nlohmann::json::parse(json::window_text(state)));
  ASSERT_TRUE(from_window) << from_window.error();
  EXPECT_EQ(*from_window, state);

  DraftRevisionFlowState draft;
  // An empty owner is a value and not a missing one, so it must come back as an empty string and
  // not as an unset optional.
  draft.owner_user_id = "";
  draft.processed_draft_task_version = 18446744073709551615ULL;
  // By position again, with 17 values. Set and empty optionals alternate here, so a mix-up between
  // neighbouring members would show in the comparison.
  draft.items = {{"t", "d", "q", "title", "a", "agent", "revise", "pending", "claiming", -1, std::nullopt, "input",
                  std::nullopt, "u", "s", "r", std::nullopt}};
  draft.activities = {activity("1")};
  auto draft_back = json::read<DraftRevisionFlowState>(json::file_value(draft));
  ASSERT_TRUE(draft_back) << draft_back.error();
  EXPECT_EQ(*draft_back, draft);
}

TEST(FlowStateRecords, UnknownMembersAreDroppedAndNotWrittenBack) {
  // Unknown members occur at two levels, in the state and inside metrics. They are skipped without
  // an error, and a metrics object with no known member keeps its defaults.
  auto invitation = json::read<InvitationAnswerFlowState>(
      nlohmann::json::parse(R"({"extra":1,"phase":"running","metrics":{"bogus":true}})"));
  ASSERT_TRUE(invitation);
  InvitationAnswerFlowState expected;
  expected.phase = "running";
  EXPECT_EQ(*invitation, expected);
  // Since nothing of the unknown members is kept, loading a file and saving it again removes them
  // from that state.
  EXPECT_EQ(json::file_value(*invitation), json::file_value(expected));

  // Members of the invitation state mean nothing to the draft state.
  auto draft = json::read<DraftRevisionFlowState>(nlohmann::json::parse(
      R"({"cooldown_until":"x","rate_limit_streak":3,"active_invitation_id":"i","automation_paused":true})"));
  ASSERT_TRUE(draft);
  // Of the four members in the input only automation_paused belongs to the draft state, so it is
  // the only one that departs from the defaults.
  DraftRevisionFlowState held;
  held.automation_paused = true;
  EXPECT_EQ(*draft, held);
  EXPECT_EQ(json::window_text(*draft), json::window_text(held));
}

TEST(FlowStateRecords, InvitationStateReading) {
  // Thirteen values, ending with synced_at, are the shortest array accepted for an item. The
  // remaining seven of its 20 positions may be left out.
  const std::string item13 = R"(["i","q","t","a","n","s","l",1,null,"e",null,"u","y"])";
  // An optional member accepts null, but a defaulted one does not: it may be absent, yet null
  // fails with its expected type. A wrong kind of value is an "invalid type" (1.0 is no integer),
  // while an integer out of range is an "invalid value", as 4294967296 is one more than a u32
  // holds. Arrays that are too short name the full element count, and those too long get another
  // message. Object and array entries may be mixed in one list, as the activities case shows,
  // where only the third entry fails.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "ok"},
      {R"({"owner_user_id":null,"last_error":null})", "ok"},
      {R"({"metrics":null})", "invalid type: null, expected struct InvitationAnswerMetrics"},
      {R"({"metrics":"x"})", "invalid type: string \"x\", expected struct InvitationAnswerMetrics"},
      {R"({"items":null})", "invalid type: null, expected a sequence"},
      {R"({"phase":null})", "invalid type: null, expected a string"},
      {R"({"pending_count":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"rate_limit_streak":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"rate_limit_streak":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"processed_invitation_version":18446744073709551615})", "ok"},
      {R"({"items":[{"id":"i","status":"s","local_status":"l","attempt_count":-1,"updated_at":"u"}]})",
       "missing field `synced_at`"},
      {R"({"items":[{"status":"s"}]})", "missing field `id`"},
      {R"({"items":[{"id":"i","status":"s","local_status":"l","attempt_count":2147483648,"updated_at":"u",)"
       R"("synced_at":"y"}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"items":[)" + item13 + "]}", "ok"},
      {R"({"items":[["i","q","t","a","n","s","l",1,null,"e",null,"u"]]})",
       "invalid length 12, expected struct InvitationAnswerTaskItem with 20 elements"},
      {R"({"items":[["i","q","t","a","n","s","l",1,null,"e",null,"u","y",null,null,null,null,null,null,null,"x"]]})",
       "invalid length 21, expected fewer elements in array"},
      {R"({"items":[5]})", "invalid type: integer `5`, expected struct InvitationAnswerTaskItem"},
      {R"(["u1","running","connected"])", "ok"},
      {R"({"activities":[{"id":"1","created_at":"c","level":"l","kind":"k","message":"m"},)"
       R"(["2","c","l","k","s","m"],{"id":"3","created_at":"c","kind":"k","message":"m"}]})",
       "missing field `level`"},
      {"[]", "ok"},
      {"null", "invalid type: null, expected struct InvitationAnswerFlowState"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_error<InvitationAnswerFlowState>(text), expected) << text;

  // A member missing from the input takes the default of a new state, here "disconnected", and not
  // an empty string.
  auto running = *json::read<InvitationAnswerFlowState>(nlohmann::json::parse(R"({"phase":"running"})"));
  EXPECT_EQ(running.phase, "running");
  EXPECT_EQ(running.connection_state, "disconnected");

  // The first three positions are owner_user_id, phase and connection_state; everything past the
  // end of the array keeps its default.
  auto from_array = *json::read<InvitationAnswerFlowState>(nlohmann::json::parse(R"(["u1","running","connected"])"));
  InvitationAnswerFlowState expected;
  expected.owner_user_id = "u1";
  expected.phase = "running";
  expected.connection_state = "connected";
  EXPECT_EQ(from_array, expected);
}

// A default fills only positions past the end of the array. A null at a position that is present
// counts as a value, and a string member rejects it.
TEST(FlowStateRecords, NullInPlaceOfADefaultedArrayElementFails) {
  EXPECT_EQ(read_error<InvitationAnswerFlowState>(R"(["u1","running",null])"), "invalid type: null, expected a string");
}

TEST(FlowStateRecords, TaskItemDefaultsAndArrayForm) {
  // Some plain string members, such as question_title and expires_at, may be missing and then read
  // as empty text, in contrast to id, status or synced_at, whose absence is an error.
  auto item = *json::read<InvitationAnswerTaskItem>(nlohmann::json::parse(
      R"({"id":"i","status":"s","local_status":"l","attempt_count":-1,"updated_at":"u","synced_at":"y"})"));
  EXPECT_EQ(item.question_title, "");
  EXPECT_EQ(item.expires_at, "");
  EXPECT_EQ(item.attempt_count, -1);
  EXPECT_EQ(json::file_value(item)["attempt_count"], -1);

  auto short_item = *json::read<InvitationAnswerTaskItem>(
      nlohmann::json::parse(R"(["i","q","t","a","n","s","l",1,null,"e",null,"u","y"])"));
  EXPECT_EQ(short_item.synced_at, "y");
  // An optional ends up unset in either case: when the array holds null at its position or when
  // the array ends before it.
  EXPECT_FALSE(short_item.last_error || short_item.claim_expires_at || short_item.next_retry_at ||
               short_item.answer_published_at);
}

TEST(FlowStateRecords, DraftStateReading) {
  // The closing brace is left off on purpose, so that a case can append more members before it
  // closes the object.
  const std::string item = R"({"id":"t","draft_id":"d","status":"s","local_status":"l","attempt_count":0,)"
                           R"("updated_at":"u","synced_at":"y")";
  // Appending a second attempt_count works because the parser keeps the last of two equal keys, so
  // 2147483648, one more than an i32 holds, replaces the 0. When several required members are
  // missing, the message names the first in member order: draft_id before local_status. An empty
  // array is accepted for metrics as an array form with every value defaulted. Item arrays need at
  // least 15 values and take at most 17, so 14 and 18 fail.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "ok"},
      {R"({"processed_draft_task_version":null})", "ok"},
      {R"({"processed_draft_task_version":18446744073709551615})", "ok"},
      {R"({"processed_draft_task_version":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"processed_draft_task_version":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"pending_count":null})", "invalid type: null, expected u64"},
      {R"({"metrics":[]})", "ok"},
      {R"({"metrics":7})", "invalid type: integer `7`, expected struct DraftRevisionMetrics"},
      {R"(["u1","running"])", "ok"},
      {R"({"items":[)" + item + R"(,"input_content":null,"type":"x"}]})", "ok"},
      {R"({"items":[{"id":"t","status":"s"}]})", "missing field `draft_id`"},
      {R"({"items":[{"id":"t","draft_id":"d","local_status":"l"}]})", "missing field `status`"},
      {R"({"items":[)" + item + R"(,"attempt_count":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"items":[["t","d","q","t","a","n","y","s","l",1,null,null,null,"u","y"]]})", "ok"},
      {R"({"items":[["t","d","q","t","a","n","y","s","l",1,null,null,null,"u"]]})",
       "invalid length 14, expected struct DraftRevisionTaskItem with 17 elements"},
      {R"({"items":[["t","d","q","t","a","n","y","s","l",1,null,null,null,"u","y",null,null,null]]})",
       "invalid length 18, expected fewer elements in array"},
      {R"({"items":["t"]})", "invalid type: string \"t\", expected struct DraftRevisionTaskItem"},
      {R"("state")", "invalid type: string \"state\", expected struct DraftRevisionFlowState"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_error<DraftRevisionFlowState>(text), expected) << text;

  auto two = *json::read<DraftRevisionFlowState>(nlohmann::json::parse(R"(["u1","running"])"));
  EXPECT_EQ(two.owner_user_id, "u1");
  EXPECT_EQ(two.phase, "running");
  EXPECT_EQ(two.connection_state, "disconnected");

  // The null input_content reads as unset, whereas the absent type and agent_name become empty
  // strings.
  auto read_item = *json::read<DraftRevisionTaskItem>(nlohmann::json::parse(item + R"(,"input_content":null})"));
  EXPECT_EQ(read_item.type, "");
  EXPECT_EQ(read_item.agent_name, "");
  EXPECT_FALSE(read_item.input_content);
}

TEST(FlowStateRecords, ActivityEntryReading) {
  // Only the last two of the eight positions may be left out or be null, so arrays of six and
  // eight pass while five and nine fail. In an object, source may be missing but not null. An
  // array cannot skip it, because message comes after it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"1","created_at":"c","level":"l","kind":"k","message":"m"})", "ok"},
      {R"({"id":"1","created_at":"c","kind":"k"})", "missing field `level`"},
      {R"({"id":"1","created_at":"c","level":"l","kind":"k","message":"m","source":null})",
       "invalid type: null, expected a string"},
      {R"({"id":"1","created_at":"c","level":3,"kind":"k","message":"m"})",
       "invalid type: integer `3`, expected a string"},
      {R"(["1","c","l","k","s","m"])", "ok"},
      {R"(["1","c","l","k","s","m",null,null])", "ok"},
      {R"(["1","c","l","k","s"])", "invalid length 5, expected struct EngineActivityEntry with 8 elements"},
      {R"(["1","c","l","k","s","m","i","q","x"])", "invalid length 9, expected fewer elements in array"},
      {R"("entry")", "invalid type: string \"entry\", expected struct EngineActivityEntry"},
      {"null", "invalid type: null, expected struct EngineActivityEntry"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_error<EngineActivityEntry>(text), expected) << text;

  auto entry = *json::read<EngineActivityEntry>(nlohmann::json::parse(
      R"({"id":"1","created_at":"c","level":"l","kind":"k","message":"m","invitation_id":null,"extra":1})"));
  // Writing the entry back shows what reading kept: the null invitation_id is unset and gets no
  // key, the unknown member is gone, and the missing source appears as empty text.
  EXPECT_EQ(json::window_text(entry),
            R"({"id":"1","created_at":"c","level":"l","kind":"k","source":"","message":"m"})");
}

TEST(FlowStateRecords, BindToUser) {
  // Several members are filled, so that keeping the state and starting over give clearly different
  // results.
  InvitationAnswerFlowState owned;
  owned.owner_user_id = "u1";
  owned.phase = "running";
  owned.items = {invitation_item("a")};
  owned.activities = {activity("1")};
  owned.last_error = "boom";

  InvitationAnswerFlowState ownerless = owned;
  ownerless.owner_user_id.reset();

  // This is what a change of owner must give: a default state with only the new id set, so that no
  // items, activities or errors of the previous user carry over.
  InvitationAnswerFlowState fresh_u1;
  fresh_u1.owner_user_id = "U1";
  InvitationAnswerFlowState adopted = owned;
  adopted.owner_user_id = "u2";
  InvitationAnswerFlowState empty_owner = owned;
  empty_owner.owner_user_id = "";
  InvitationAnswerFlowState fresh_empty;
  fresh_empty.owner_user_id = "";

  // The states are held by reference, which works because they are locals declared before the
  // table and outlive it.
  struct Case {
    const InvitationAnswerFlowState& state;
    std::string user;
    const InvitationAnswerFlowState& expected;
  };
  const Case cases[] = {
      {owned, "u1", owned},        // same owner: unchanged
      {owned, "U1", fresh_u1},     // case matters: another owner, fresh state
      {ownerless, "u2", adopted},  // no owner: keeps everything, gains the owner
      {owned, "", fresh_empty},    // the empty id is an owner like any other
      {empty_owner, "", empty_owner},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InvitationAnswerFlowState::bind_to_user(c.state, c.user), c.expected) << c.user;
  }

  // The draft state has its own bind_to_user, so the three main outcomes are repeated: same owner
  // kept, other owner reset, no owner adopted. "U1" again counts as a different user from "u1".
  DraftRevisionFlowState draft;
  draft.owner_user_id = "u1";
  draft.phase = "running";
  draft.activities = {activity("1")};
  EXPECT_EQ(DraftRevisionFlowState::bind_to_user(draft, "u1"), draft);
  DraftRevisionFlowState draft_fresh;
  draft_fresh.owner_user_id = "U1";
  EXPECT_EQ(DraftRevisionFlowState::bind_to_user(draft, "U1"), draft_fresh);
  auto draft_ownerless = draft;
  draft_ownerless.owner_user_id.reset();
  auto draft_adopted = draft;
  draft_adopted.owner_user_id = "u2";
  EXPECT_EQ(DraftRevisionFlowState::bind_to_user(draft_ownerless, "u2"), draft_adopted);
}

}  // namespace
