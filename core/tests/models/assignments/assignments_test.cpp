/*
 * These tests cover the map from agent ids to model ids, the file store that keeps it as JSON, and
 * save_agent_assignment, which joins the two. They start with the map alone, checked against small
 * catalogs. They then write and read real files under a temporary home, and at the end run the
 * whole path: list from the store, assign, drop entries whose model is missing, save, resolve.
 * State passes between steps through the file on disk, since the file fixture builds a new store
 * object on each request. Error texts are compared exactly, so a change of wording in the tested
 * code breaks tests here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tests/models/model_catalog/sample_config.hpp"
#include "models/agent_assignment_service.hpp"
#include "models/agent_model_assignments.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace kestro::core;
using kestro::testing::read_bytes;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;
using Map = AgentModelAssignments::Map;
using Ids = std::vector<std::string>;

using kestro::testing::sample_config;

// The result is dereferenced without a check, so callers must pass configurations that
// from_configs accepts. The tests rely on an empty list and a list with no default both being
// accepted.
ModelCatalog catalog_of(std::vector<ModelConfig> configs) { return *ModelCatalog::from_configs(std::move(configs)); }

TEST(AgentModelAssignments, FromMappingsDropsBlankAgentsAndFollowDefault) {
  // The match on "follow-default" is exact. The padded value of a3 and the empty value of a4 are
  // therefore kept as ordinary entries, while a blank agent id is dropped whatever its model is.
  auto assignments = AgentModelAssignments::from_mappings(
      {{"a1", "follow-default"}, {"  ", "m1"}, {"a2", "m2"}, {"a3", " follow-default"}, {"a4", ""}});
  EXPECT_EQ(assignments.mappings(), (Map{{"a2", "m2"}, {"a3", " follow-default"}, {"a4", ""}}));
}

TEST(AgentModelAssignments, AssignModelTrimsAndChecksTheCatalog) {
  ModelCatalog catalog = catalog_of({sample_config("m1", true), sample_config("m2")});
  auto assignments = AgentModelAssignments::from_mappings({{"a2", "m2"}});

  // The model id is valid here, so the error can come only from the agent id. U+3000, the
  // ideographic space, has to count as white space for this to fail.
  EXPECT_EQ(assignments.assign_model(" \u3000", "m1", catalog).error(), "Agent ID 不能为空");
  ASSERT_TRUE(assignments.assign_model("  a1 ", std::string_view(" m1\n"), catalog));
  EXPECT_EQ(assignments.mappings(), (Map{{"a1", "m1"}, {"a2", "m2"}}));

  // Model ids are case-sensitive: "M1" is not "m1". The failed call must also leave the earlier a1
  // entry in place, which the next line checks.
  EXPECT_EQ(assignments.assign_model("a1", std::string_view("M1"), catalog).error(), "模型配置不存在");
  EXPECT_EQ(assignments.mappings(), (Map{{"a1", "m1"}, {"a2", "m2"}}));

  // Following the default removes the entry, whichever way it is said.
  for (std::optional<std::string_view> follow :
       {std::optional<std::string_view>(" follow-default "), std::optional<std::string_view>("  "),
        std::optional<std::string_view>()}) {
    // Each round works on a copy in which a1 is still assigned. On a shared object the second and
    // third forms would find nothing left to remove and would prove nothing.
    auto copy = assignments;
    ASSERT_TRUE(copy.assign_model(" a1", follow, catalog));
    EXPECT_EQ(copy.mappings(), (Map{{"a2", "m2"}}));
  }
}

TEST(AgentModelAssignments, ResolveModelFallsBackToTheDefault) {
  ModelCatalog catalog = catalog_of({sample_config("m1"), sample_config("m2", true)});
  // The default is m2, so a fallback can be told apart from a1's own m1. The value of a3 is stored
  // with its blank and matches no catalog id, so it falls back just as "gone" does.
  auto assignments = AgentModelAssignments::from_mappings({{"a1", "m1"}, {"a2", "gone"}, {"a3", " m1"}});
  EXPECT_EQ(assignments.resolve_model("a1", catalog)->id, "m1");
  EXPECT_EQ(assignments.resolve_model("a2", catalog)->id, "m2");
  EXPECT_EQ(assignments.resolve_model("a3", catalog)->id, "m2");
  EXPECT_EQ(assignments.resolve_model(" a1", catalog)->id, "m2");  // looked up untrimmed
  // With no configurations there is no default to fall back to, and the result is a null pointer.
  // Callers have to check for it before they read the id.
  EXPECT_EQ(assignments.resolve_model("a9", catalog_of({})), nullptr);
}

TEST(AgentModelAssignments, RemovalsReportAgentsInOrder) {
  auto assignments = AgentModelAssignments::from_mappings({{"b", "m1"}, {"a", "m1"}, {"c", "m2"}, {"d", " m2"}});
  // The argument is trimmed before it is compared, so " m1 " removes the entries holding "m1". The
  // agents come back sorted, a before b, although b was listed first.
  EXPECT_EQ(assignments.remove_model_references(" m1 "), (Ids{"a", "b"}));
  EXPECT_EQ(assignments.mappings(), (Map{{"c", "m2"}, {"d", " m2"}}));

  ModelCatalog catalog = catalog_of({sample_config("m2")});
  // The stored " m2" of agent d is compared as it stands and so counts as missing, although m2 is
  // in the catalog. A second pass then has nothing to report.
  EXPECT_EQ(assignments.remove_missing_model_references(catalog), (Ids{"d"}));
  EXPECT_EQ(assignments.mappings(), (Map{{"c", "m2"}}));
  EXPECT_TRUE(assignments.remove_missing_model_references(catalog).empty());
}

// The fixture ties the test file to the temporary home, so each test has its own directory and
// leaves nothing for the next one.
class FileAgentModelAssignmentStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.path() / "profile" / "agent_models.json"; }
  // A load after a save goes through a different object, so equal mappings show that the data came
  // from the file and not from memory.
  FileAgentModelAssignmentStore store() const { return FileAgentModelAssignmentStore(file()); }
  TempHome home_;
};

TEST_F(FileAgentModelAssignmentStoreTest, LoadsTheDocumentForms) {
  struct Case {
    std::string text;
    Map expected;
  };
  // An empty file counts as no assignments. A document without the "mappings" member is read as
  // the map itself, and entries are filtered in the same way as in from_mappings.
  const Case cases[] = {
      {"", {}},
      {R"({"mappings":{"a1":"follow-default","  ":"m1","a2":"m2"}})", {{"a2", "m2"}}},
      {R"({"a1":"m1"})", {{"a1", "m1"}}},
      {"{}", {}},
      {R"({"mappings":{}})", {}},
  };
  for (const auto& c : cases) {
    write_bytes(file(), c.text);
    auto loaded = store().load();
    ASSERT_TRUE(loaded) << c.text << ": " << loaded.error();
    EXPECT_EQ(loaded->mappings(), c.expected) << c.text;
  }
  // A missing file is not an error and loads as an empty map.
  std::filesystem::remove(file());
  EXPECT_TRUE(store().load()->mappings().empty());
}

TEST_F(FileAgentModelAssignmentStoreTest, RejectsDamagedDocuments) {
  struct Case {
    std::string text;
    std::string error;
  };
  // One blank is enough to make the file a damaged document, whereas a file of zero bytes loads as
  // empty. The other rows are valid JSON of the wrong type, and their texts carry no position.
  const Case cases[] = {
      {" ", "EOF while parsing a value at line 1 column 1"},
      {R"({"mappings":{"a1":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"mappings":null})", "invalid type: null, expected a map"},
      {R"(["a1"])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    write_bytes(file(), c.text);
    auto loaded = store().load();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), c.error) << c.text;
  }
  std::filesystem::remove(file());
  // A link that points to itself exists but cannot be opened. Load must report that as an error
  // and not mistake it for a missing file, which would give an empty map. The old file is removed
  // first because a link cannot be created over an existing path.
  std::filesystem::create_symlink(file(), file());
  EXPECT_FALSE(store().load());
}

TEST_F(FileAgentModelAssignmentStoreTest, SavesSortedPrettyFile) {
  // Keys are sorted by byte value, so "B" (0x42) comes before "a" (0x61).
  auto assignments = AgentModelAssignments::from_mappings({{"b", "m2"}, {"B", "m1"}, {"a", "m1"}});
  // The file starts with mode 0644 so that the check for 0600 shows that saving over an existing
  // file also narrows its permissions.
  write_bytes(file(), "{}", 0644);
  ASSERT_TRUE(store().save(assignments));
  EXPECT_EQ(read_bytes(file()),
            "{\n  \"mappings\": {\n    \"B\": \"m1\",\n    \"a\": \"m1\",\n    \"b\": \"m2\"\n  }\n}");
  EXPECT_EQ(kestro::testing::file_mode(file()), 0600);
  EXPECT_EQ(store().load()->mappings(), assignments.mappings());

  ASSERT_TRUE(store().save(AgentModelAssignments()));
  EXPECT_EQ(read_bytes(file()), "{\n  \"mappings\": {}\n}");
}

// A store over the file that counts its saves.
class CountingStore final : public AgentAssignmentStore {
 public:
  explicit CountingStore(std::filesystem::path file) : file_(std::move(file)) {}
  tl::expected<AgentModelAssignments, std::string> list_agent_model_assignments() override {
    if (list_error) return tl::unexpected(*list_error);
    return file_.load();
  }
  tl::expected<void, std::string> save_agent_model_assignments(const AgentModelAssignments& assignments) override {
    // The count goes up before save_error is looked at, so it holds attempts, including failed
    // ones. A count of zero thus means that save was never reached.
    ++saves;
    if (save_error) return tl::unexpected(*save_error);
    return file_.save(assignments);
  }
  int saves = 0;
  // While one of these two is set, the matching call fails with that text and does not touch the
  // file. The setting stays until the test resets it.
  std::optional<std::string> list_error;
  std::optional<std::string> save_error;

 private:
  FileAgentModelAssignmentStore file_;
};

class SaveAgentAssignmentTest : public FileAgentModelAssignmentStoreTest {
 protected:
  // m1 is the default, so a resolved id of m1 for an agent assigned to m2 means that the lookup
  // fell back.
  ModelCatalog catalog_ = catalog_of({sample_config("m1", true), sample_config("m2")});
};

TEST_F(SaveAgentAssignmentTest, AssignsSavesAndResolves) {
  write_bytes(file(), R"({"mappings":{"a2":"gone","a3":"m1"}})");
  CountingStore store(file());
  // The padded model id is trimmed to m2. Of the entries already in the file, a2 points to a model
  // outside the catalog and goes, while a3 stays.
  auto result = save_agent_assignment(store, catalog_, "a1", std::string_view(" m2 "));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->resolved_model_id, "m2");
  // The entry to a deleted configuration is dropped and saved dropped.
  EXPECT_EQ(result->assignments.mappings(), (Map{{"a1", "m2"}, {"a3", "m1"}}));
  EXPECT_EQ(FileAgentModelAssignmentStore(file()).load()->mappings(), result->assignments.mappings());
}

TEST_F(SaveAgentAssignmentTest, PaddedAgentIdIsStoredTrimmedButResolvedAsGiven) {
  CountingStore store(file());
  auto result = save_agent_assignment(store, catalog_, " a1 ", std::string_view("m2"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->assignments.mappings(), (Map{{"a1", "m2"}}));
  // The entry is stored under "a1" but resolved under " a1 ", which matches no key. The result is
  // the default m1 although m2 was just assigned.
  EXPECT_EQ(result->resolved_model_id, "m1");
}

TEST_F(SaveAgentAssignmentTest, SavesEvenWhenNothingChanged) {
  CountingStore store(file());
  auto result = save_agent_assignment(store, catalog_, "a1", std::nullopt);
  ASSERT_TRUE(result) << result.error();
  // There is no file and nothing to remove, yet the save still runs and writes a document with an
  // empty map.
  EXPECT_EQ(store.saves, 1);
  EXPECT_EQ(read_bytes(file()), "{\n  \"mappings\": {}\n}");
  EXPECT_EQ(result->resolved_model_id, "m1");
  // With an empty catalog the call still succeeds, but there is no model to name, so the resolved
  // id is empty.
  EXPECT_EQ(save_agent_assignment(store, catalog_of({}), "a1", std::nullopt)->resolved_model_id, std::nullopt);
}

TEST_F(SaveAgentAssignmentTest, FailuresSaveNothing) {
  write_bytes(file(), R"({"mappings":{"a2":"gone"}})");
  CountingStore store(file());
  EXPECT_EQ(save_agent_assignment(store, catalog_, "a1", std::string_view("m9")).error(), "模型配置不存在");
  EXPECT_EQ(save_agent_assignment(store, catalog_, " ", std::string_view("m1")).error(), "Agent ID 不能为空");
  EXPECT_EQ(store.saves, 0);
  // The bytes are still the compact ones written above, not the indented form a save produces. The
  // stale a2 entry is also still there, so dropping it is not saved on its own when the assignment
  // fails.
  EXPECT_EQ(read_bytes(file()), R"({"mappings":{"a2":"gone"}})");

  store.list_error = "读取失败";
  EXPECT_EQ(save_agent_assignment(store, catalog_, "a1", std::string_view("m1")).error(), "读取失败");
  // The list error has to be cleared first, because listing comes before saving and would
  // otherwise hide the save error.
  store.list_error.reset();
  store.save_error = "写入失败";
  EXPECT_EQ(save_agent_assignment(store, catalog_, "a1", std::string_view("m1")).error(), "写入失败");
}

}  // namespace
