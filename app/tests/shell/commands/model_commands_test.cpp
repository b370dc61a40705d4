/*
 * Runs the model commands against models.json and agent_models.json in a test profile and checks
 * both the answers and the stored files. Saved configurations form an ordered catalog in which one
 * is the default, and agents may be assigned to a configuration by id. The two files are tied
 * together: deleting a model also removes the assignments that name it, and an invalid model fails
 * the assignment commands too. Refused changes are checked to leave the stored file as it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tests/shell/support/command_harness.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using nlohmann::json;
using ::testing::ElementsAre;

// A configuration that passes validation; tests change single fields of it to reach one rule at a
// time. The non-zero created_at lets a test see that a given time is kept.
json config(std::string id, bool is_default = false) {
  return {{"id", std::move(id)},
          {"name", "本地模型"},
          {"provider", "custom"},
          {"api_type", "openai_completions"},
          {"base_url", "http://127.0.0.1:9/v1"},
          {"api_key", "sk-test-0001"},
          {"model", "m"},
          {"is_default", is_default},
          {"advanced", json::object()},
          {"created_at", 5}};
}

struct ModelCommands : CommandTest {
  // The ids in models.json, each with a "*" when it is marked default.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    // Kept in a named variable because the loop runs over a reference into it; looping straight
    // over a temporary's "configs" could leave that reference dangling.
    const json file = read_json("models.json");
    for (const auto& c : file["configs"]) {
      out.push_back(c["id"].get<std::string>() + (c["is_default"].get<bool>() ? "*" : ""));
    }
    return out;
  }
};

// Nothing has been saved, and the answers are empty values rather than errors: null for the
// default, empty arrays for lists and an empty object for assignments.
TEST_F(ModelCommands, AnEmptyProfileHasNoModels) {
  EXPECT_EQ(ok("is_model_catalog_empty"), true);
  EXPECT_EQ(ok("get_default_model_config"), nullptr);
  EXPECT_EQ(ok("list_model_configs"), json::array());
  EXPECT_EQ(ok("list_model_configs_by_type", {{"type", "custom"}}), json::array());
  EXPECT_EQ(ok("list_agent_model_assignments"), json::object());
}

TEST_F(ModelCommands, SavingAssignsIdTimeAndTheDefaultAsTheWindowExpects) {
  // A blank id and a zero created_at both count as not given, so the save fills them in.
  json fresh = config("  ");
  fresh["created_at"] = 0;
  const json first = ok("save_model_config", {{"config", fresh}});
  EXPECT_THAT(first["id"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f-]{36}"));
  // Any bound above zero would show that the zero was replaced; this one also rules out a small
  // placeholder.
  EXPECT_GT(first["created_at"].get<std::int64_t>(), 1'700'000'000);
  EXPECT_EQ(first["is_default"], true);  // the first into an empty catalog
  const std::string a = first["id"];

  // A given id and time are kept, and an unmarked save into a non-empty catalog does not take over
  // the default.
  EXPECT_EQ(ok("save_model_config", {{"config", config("b")}})["created_at"], 5);
  EXPECT_EQ(stored(), (std::vector<std::string>{a + "*", "b"}));
  EXPECT_EQ(ok("save_model_config", {{"config", config("c", true)}})["is_default"], true);
  // Marking c takes the mark from the first model, so a single default remains.
  EXPECT_EQ(stored(), (std::vector<std::string>{a, "b", "c*"}));

  // Saving the default unmarked leaves the first in stored order as the default.
  ok("update_model_config", {{"config", config("c", false)}});
  EXPECT_EQ(stored(), (std::vector<std::string>{a + "*", "b", "c"}));
  // This command trims the id, while get_model_config_by_id below looks for " b " as given and
  // finds nothing. Not finding it is a null answer, not an error.
  ok("set_default_model_config", {{"id", " b "}});
  EXPECT_EQ(stored(), (std::vector<std::string>{a, "b*", "c"}));
  EXPECT_EQ(ok("get_default_model_config")["id"], "b");
  EXPECT_EQ(ok("list_model_configs").size(), 3u);
  EXPECT_EQ(ok("get_model_config_by_id", {{"id", " b "}}), nullptr);
  EXPECT_EQ(ok("get_model_config_by_id", {{"id", "b"}})["api_key"], "sk-test-0001");

  // Comparing raw bytes shows that the three refused calls changed nothing, not even the
  // formatting.
  const std::string before = kestro::testing::read_bytes(data_file("models.json"));
  EXPECT_EQ(error("update_model_config", {{"config", config("zzz")}}), "配置不存在");
  EXPECT_EQ(error("update_model_config", {{"config", config(" ")}}), "配置 ID 不能为空");
  EXPECT_EQ(error("set_default_model_config", {{"id", "nope"}}), "配置不存在");
  EXPECT_EQ(kestro::testing::read_bytes(data_file("models.json")), before);
}

TEST_F(ModelCommands, ValidationMessagesComeInTheirOrder) {
  struct Case {
    json changes;
    std::string expected;
  };
  // The case that blanks both name and api_key answers with the name message, which shows that the
  // name is checked before the key. An empty model and an empty name share one message.
  for (const auto& c :
       {Case{{{"base_url", ""}}, "API 地址不能为空"},
        Case{{{"api_type", "openai"}}, "模型接口类型仅支持 OpenAI Completions、OpenAI Responses 或 Anthropic Messages"},
        Case{{{"model", ""}}, "模型名称不能为空"}, Case{{{"name", ""}, {"api_key", ""}}, "模型名称不能为空"},
        Case{{{"api_key", " "}}, "API Key 不能为空"}}) {
    json sent = config("x");
    sent.update(c.changes);
    EXPECT_EQ(error("save_model_config", {{"config", sent}}), c.expected) << c.changes.dump();
  }
  // Every save above was refused before anything was written, so the file was not even created.
  EXPECT_FALSE(std::filesystem::exists(data_file("models.json")));
}

TEST_F(ModelCommands, DeletingMovesTheDefaultAndDropsTheAssignments) {
  // The models are saved unmarked and in this order, so "a" becomes the default as the first one
  // in.
  for (const char* id : {"a", "b", "c"}) ok("save_model_config", {{"config", config(id)}});
  ok("save_agent_model_assignment", {{"agentId", "agent-1"}, {"modelId", "a"}});
  ok("save_agent_model_assignment", {{"agentId", "agent-2"}, {"modelId", "c"}});
  EXPECT_EQ(ok("delete_model_config", {{"id", " a "}}), nullptr);
  // With "a" gone the mark passes to the next in stored order. The assignment of agent-1 pointed
  // at "a" and goes with it, while agent-2 keeps "c".
  EXPECT_EQ(stored(), (std::vector<std::string>{"b*", "c"}));
  EXPECT_EQ(ok("list_agent_model_assignments"), (json{{"agent-2", "c"}}));
  EXPECT_EQ(read_json("agent_models.json"), (json{{"mappings", {{"agent-2", "c"}}}}));
  EXPECT_EQ(error("delete_model_config", {{"id", "a"}}), "配置不存在");
  EXPECT_EQ(error("delete_model_config", {{"id", ""}}), "配置 ID 不能为空");
  ok("delete_model_config", {{"id", "b"}});
  ok("delete_model_config", {{"id", "c"}});
  // Deleting the last model leaves a file with an empty list, and agent-2's assignment disappears
  // along with "c".
  EXPECT_EQ(read_json("models.json"), (json{{"configs", json::array()}}));
  EXPECT_EQ(ok("list_agent_model_assignments"), json::object());
}

TEST_F(ModelCommands, AnAgentFollowsTheDefaultUnlessItNamesAModel) {
  // One model's id is the follow-default keyword in capitals, so that the cases below can set an
  // exact id against the keyword.
  for (const char* id : {"m1", "FOLLOW-DEFAULT"}) ok("save_model_config", {{"config", config(id)}});
  struct Case {
    json model_id;  // a JSON null that is "missing" is marked by the string "<missing>"
    std::optional<std::string> stored;
  };
  // The "m1" cases between the others put an assignment back, so each clearing case has something
  // to remove. The padded lower-case keyword is trimmed and clears the assignment, but
  // "FOLLOW-DEFAULT" is stored because a model has that id.
  for (const auto& c : {Case{" m1 ", "m1"}, Case{"<missing>", std::nullopt}, Case{"m1", "m1"},
                        Case{nullptr, std::nullopt}, Case{"m1", "m1"}, Case{"", std::nullopt}, Case{"m1", "m1"},
                        Case{"  follow-default ", std::nullopt}, Case{"FOLLOW-DEFAULT", "FOLLOW-DEFAULT"}}) {
    SCOPED_TRACE(c.model_id.dump());
    // The agent id is trimmed too: the assignment is listed under "agent".
    json args = {{"agentId", " agent "}};
    if (c.model_id != "<missing>") args["modelId"] = c.model_id;
    EXPECT_EQ(ok("save_agent_model_assignment", args), nullptr);
    EXPECT_EQ(ok("list_agent_model_assignments"), (c.stored ? json{{"agent", *c.stored}} : json::object()));
  }
  // Mixed case is neither the keyword nor a stored id, so it is refused as an unknown model.
  EXPECT_EQ(error("save_agent_model_assignment", {{"agentId", "a"}, {"modelId", "follow-DEFAULT"}}), "模型配置不存在");
  EXPECT_EQ(error("save_agent_model_assignment", {{"agentId", " "}, {"modelId", "m1"}}), "Agent ID 不能为空");
}

TEST_F(ModelCommands, ListsByTypeMatchProviderOrInterfaceExactly) {
  json openai = config("o");
  openai["provider"] = "openai";
  openai["base_url"] = "https://api.openai.com/v1";
  ok("save_model_config", {{"config", openai}});
  ok("save_model_config", {{"config", config("c")}});
  auto ids = [&](const char* type) {
    std::vector<std::string> out;
    for (const auto& c : ok("list_model_configs_by_type", {{"type", type}})) out.push_back(c["id"]);
    return out;
  };
  // Only "o" has this provider. Both share the interface type, so the next list holds them in
  // stored order, and the capitalised "OpenAI" matches neither.
  EXPECT_THAT(ids("openai"), ElementsAre("o"));
  EXPECT_THAT(ids("openai_completions"), ElementsAre("o", "c"));
  EXPECT_THAT(ids("OpenAI"), ::testing::IsEmpty());
}

TEST_F(ModelCommands, OneInvalidStoredConfigurationFailsEveryModelCommand) {
  json bad = config("x");
  bad["api_key"] = "";
  // Written straight to the file, since save_model_config would refuse the empty key.
  write_json("models.json", {{"configs", {bad}}});
  // Even commands that need no model details fail, such as the one that asks whether the catalog
  // is empty. The last case names no model and would merely clear an assignment, but it still
  // fails on the stored catalog.
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"list_model_configs", json::object()},
                                                 {"is_model_catalog_empty", json::object()},
                                                 {"get_default_model_config", json::object()},
                                                 {"get_model_config_by_id", {{"id", "x"}}},
                                                 {"list_model_configs_by_type", {{"type", "custom"}}},
                                                 {"save_model_config", {{"config", config("y")}}},
                                                 {"list_agent_model_assignments", json::object()},
                                                 {"save_agent_model_assignment", {{"agentId", "a"}}}}) {
    EXPECT_EQ(error(name, args), "API Key 不能为空") << name;
  }
}

}  // namespace
}  // namespace kestro::shell
