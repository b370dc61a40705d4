/*
 * Checks the table that maps command names to handlers: the full list of names, exact matching,
 * and the error texts for bad arguments. Most tests call through the harness, where error gives a
 * refused command's answer. The expected texts are put together by three small helpers, the last
 * of which asks the real JSON reader for its message. The closing test builds an app of its own,
 * without the shared state objects, to see how a missing one is reported.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/commands/command_reads.hpp"
#include "app/shell/commands/command_table.hpp"
#include "app/tests/shell/support/command_harness.hpp"
#include "profile/sign_in_records.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using nlohmann::json;

// The outer frame shared by all argument errors. An empty reason leaves a text ending in a colon
// and a space, which the argument test below treats as a prefix.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}
// The command and the key appear twice in the full text, once in the frame and once in the reason,
// as in: invalid args `auth` for command `save_auth`: command save_auth missing required key auth.
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command, fmt::format("command {} missing required key {}", command, key));
}
// Gives the reader's own message for a value of type T, so the tests fix the frame around it and
// not its wording. The value must be one the reader refuses, because error() may not be called on
// a successful result.
template <class T>
std::string refused(const json& value) {
  return kestro::json::read<T>(value).error();
}

TEST(CommandTable, OffersExactlyTheFortySevenCommands) {
  // The vectors are compared element by element, so a new command has to be entered at its
  // alphabetical place, the order in which command_names gives them.
  const std::vector<std::string> expected = {"begin_auth_flow",
                                             "clear_auth",
                                             "clear_draft_revision_flow_state",
                                             "clear_invitation_answer_flow_state",
                                             "clear_pending_auth_callback_url",
                                             "clear_pending_auth_session",
                                             "complete_auth_session",
                                             "consume_auth_callback",
                                             "consume_pending_auth_callback",
                                             "delete_model_config",
                                             "get_assistant_overview",
                                             "get_auth",
                                             "get_default_model_config",
                                             "get_draft_revision_flow_state",
                                             "get_invitation_answer_flow_state",
                                             "get_minimum_version_policy",
                                             "get_model_config_by_id",
                                             "get_or_create_device_id",
                                             "get_pending_auth_callback_url",
                                             "get_pending_auth_session",
                                             "get_provider_catalog",
                                             "is_auth_expired",
                                             "is_in_app_update_supported",
                                             "is_model_catalog_empty",
                                             "list_agent_model_assignments",
                                             "list_agents",
                                             "list_model_configs",
                                             "list_model_configs_by_type",
                                             "list_owner_drafts",
                                             "logout_session",
                                             "open_external_url",
                                             "prepare_update_install",
                                             "refresh_auth_session",
                                             "restart_app",
                                             "restore_auth_session",
                                             "save_agent_model_assignment",
                                             "save_auth",
                                             "save_model_config",
                                             "save_pending_auth_session",
                                             "set_default_model_config",
                                             "start_draft_revision_flow",
                                             "start_invitation_answer_flow",
                                             "stop_draft_revision_flow",
                                             "stop_invitation_answer_flow",
                                             "test_model_connection",
                                             "update_model_config",
                                             "write_app_log"};
  // Catches an edit to the list above that forgets the count in the test's name.
  EXPECT_EQ(expected.size(), 47u);
  EXPECT_EQ(command_names(), expected);
}

TEST_F(CommandTest, NamesMatchExactlyOrTheFrameworkAnswersNotFound) {
  // Covers wrong case, a space at either end, a name one character short, one character long, and
  // the empty name. None is trimmed or completed, and the answer repeats the name as it was sent.
  for (const char* name : {"Get_auth", "get_auth ", " get_auth", "get_aut", "get_auth_", ""}) {
    EXPECT_EQ(error(name), fmt::format("Command {} not found", name));
  }
}

TEST_F(CommandTest, ArgumentErrorsAnswerTheFrameworkTextsAndRunNothing) {
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  // Four string fields are not enough for a pending session; the reader refuses this object, and
  // its message becomes the expected one below.
  const json session = {{"device_id", "d"}, {"state", "s"}, {"redirect_uri", "r"}, {"code_verifier", "v"}};
  // A missing key and a null value are different errors: without callbackUrl the text speaks of a
  // required key, while a null apiBaseUrl reaches the string reader and is refused there. When
  // several keys are missing, the first one read is named, as with the array arguments, where it
  // is apiBaseUrl.
  const std::vector<Case> cases = {
      {"begin_auth_flow", {{"apiBaseUrl", "https://api.test"}}, missing("callbackUrl", "begin_auth_flow")},
      {"begin_auth_flow",
       {{"apiBaseUrl", 5}, {"callbackUrl", "x"}},
       invalid("apiBaseUrl", "begin_auth_flow", refused<std::string>(5))},
      {"begin_auth_flow",
       {{"apiBaseUrl", nullptr}, {"callbackUrl", "x"}},
       invalid("apiBaseUrl", "begin_auth_flow", refused<std::string>(nullptr))},
      // Arguments that are not an object have no keys.
      {"begin_auth_flow", json::array({"https://api.test", "x"}), missing("apiBaseUrl", "begin_auth_flow")},
      {"save_auth", json::object(), missing("auth", "save_auth")},
      {"save_auth",
       {{"auth", {{"access_token", "a"}}}},
       invalid("auth", "save_auth", refused<core::AuthData>({{"access_token", "a"}}))},
      {"save_pending_auth_session",
       {{"session", session}},
       invalid("session", "save_pending_auth_session", refused<core::PendingAuthSession>(session))},
      {"write_app_log", {{"request", {{"level", "info"}}}}, invalid("request", "write_app_log", "")},
      {"write_app_log", {{"request", json::array({"info", "m"})}}, invalid("request", "write_app_log", "")},
      {"open_external_url",
       {{"url", json::array()}},
       invalid("url", "open_external_url", refused<std::string>(json::array()))},
      {"restart_app", {{"updateInstall", "yes"}}, invalid("updateInstall", "restart_app", refused<bool>("yes"))},
      {"save_agent_model_assignment",
       {{"agentId", "a"}, {"modelId", 7}},
       invalid("modelId", "save_agent_model_assignment", refused<std::string>(7))},
      {"get_model_config_by_id",
       {{"id", nullptr}},
       invalid("id", "get_model_config_by_id", refused<std::string>(nullptr))},
      {"start_invitation_answer_flow", json::object(), missing("request", "start_invitation_answer_flow")},
      {"start_draft_revision_flow",
       {{"request", {{"apiBaseUrl", "x"}}}},
       invalid("request", "start_draft_revision_flow", "")},
  };
  // Taken before the loop, so that the comparison at the end covers all the refused calls
  // together.
  const std::string profile_before = kestro::testing::read_bytes(data_file("profile.json"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const std::string answer = error(c.command, c.args);
    // Entries built with an empty reason are compared by their beginning, the others in full.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(answer.starts_with(c.expected)) << answer;  // the record reader's own text follows
    } else {
      EXPECT_EQ(answer, c.expected);
    }
  }
  // Three traces a command body could have left: a changed profile, a stored sign-in and an opened
  // address. Reading the arguments must fail before any of them.
  EXPECT_EQ(kestro::testing::read_bytes(data_file("profile.json")), profile_before);
  EXPECT_FALSE(std::filesystem::exists(data_file("auth.json")));
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(CommandTest, TheLimitIsAnUnsignedThirtyTwoBitIntegerOrAbsent) {
  const json base = {{"apiBaseUrl", "https://api.test"}};
  // One value past each limit of the type: -1 lies below zero and 4,294,967,296 is 2 to the power
  // 32, one above the largest 32-bit value. A fraction and a number written as text are refused
  // too, not rounded or converted.
  for (const json& limit : {json(-1), json(4'294'967'296LL), json(1.5), json("10")}) {
    SCOPED_TRACE(limit.dump());
    json args = base;
    args["limit"] = limit;
    EXPECT_EQ(error("list_owner_drafts", args), invalid("limit", "list_owner_drafts", refused<std::uint32_t>(limit)));
  }
  // Null counts as no limit given, and 0 and 4,294,967,295 are the two ends of the range. Reaching
  // the sign-in error proves that the limit was accepted.
  for (const json& limit : {json(nullptr), json(0), json(4'294'967'295LL)}) {
    json args = base;
    args["limit"] = limit;
    EXPECT_EQ(error("list_owner_drafts", args), "当前未登录");  // read, then the body found no sign-in
  }
}

// Argument errors of commands that run as tasks must come back with the same texts as those of the
// direct ones.
TEST_F(CommandTest, AsynchronousCommandsReadTheirArgumentsInTheirTask) {
  EXPECT_EQ(error("restore_auth_session"), missing("apiBaseUrl", "restore_auth_session"));
  // Three keys are present, so the error has to name the one that is absent rather than the first
  // in the list.
  EXPECT_EQ(error("complete_auth_session", {{"apiBaseUrl", "a"}, {"code", "c"}, {"redirectUri", "r"}}),
            missing("codeVerifier", "complete_auth_session"));
  EXPECT_EQ(error("test_model_connection"), missing("config", "test_model_connection"));
}

TEST_F(CommandTest, AStateObjectThatIsNotRegisteredIsNamedByItsKey) {
  desktop::AppBuilder builder;
  // The real dispatcher is attached but no set-up step is, so command names resolve while the
  // state they need was never registered.
  builder.invoke_handler(dispatch_command);
  auto bare = desktop::headless::HeadlessApp::build(std::move(builder), shell_test_context());
  ASSERT_TRUE(bare->start_app());
  auto answer = bare->invoke("get_auth").get();
  EXPECT_FALSE(answer.ok);
  // The command is found and then fails on the state object with the key store, so the answer
  // names that key and the command instead of saying that the command was not found.
  EXPECT_EQ(answer.payload, desktop::state_not_managed_text("store", "get_auth"));
}

}  // namespace
}  // namespace kestro::shell
