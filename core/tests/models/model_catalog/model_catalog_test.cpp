#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/models/model_catalog/sample_config.hpp"
#include "models/model_catalog.hpp"

namespace {
using namespace kestro::core;

using kestro::testing::sample_config;

ModelCatalog catalog_of(std::vector<ModelConfig> configs) {
  auto catalog = ModelCatalog::from_configs(std::move(configs));
  EXPECT_TRUE(catalog) << catalog.error();
  return catalog ? std::move(*catalog) : *ModelCatalog::from_configs({});
}

// Each configuration as "id*" (marked default) or "id".
std::vector<std::string> marks(const ModelCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& c : catalog.configs()) out.push_back(c.id + (c.is_default ? "*" : ""));
  return out;
}
using Marks = std::vector<std::string>;

TEST(ModelCatalog, FromConfigsSettlesTheDefault) {
  struct Case {
    std::vector<ModelConfig> configs;
    Marks expected;
  };
  const Case cases[] = {
      {{sample_config("a"), sample_config("b", true), sample_config("c", true)}, {"a", "b*", "c"}},
      {{sample_config("a"), sample_config("b")}, {"a*", "b"}},
      {{sample_config("a", true), sample_config("b"), sample_config("a", true)}, {"a*", "b", "a*"}},
      {{sample_config("a"), sample_config("a", true)}, {"a", "a*"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(marks(catalog_of(c.configs)), c.expected);
}

TEST(ModelCatalog, FromConfigsFailsOnTheFirstInvalidConfiguration) {
  ModelConfig no_key = sample_config("b");
  no_key.api_key = " ";
  ModelConfig no_id = sample_config("");
  EXPECT_EQ(ModelCatalog::from_configs({sample_config("a"), no_key, no_id}).error(), "API Key 不能为空");
}

TEST(ModelCatalog, LookupsAreExact) {
  ModelCatalog catalog = catalog_of({sample_config("a"), sample_config("b", true)});
  ASSERT_NE(catalog.get("a"), nullptr);
  EXPECT_EQ(catalog.get(" a"), nullptr);
  EXPECT_EQ(catalog.get("A"), nullptr);
  EXPECT_EQ(catalog.default_model()->id, "b");
  EXPECT_EQ(catalog_of({}).default_model(), nullptr);
}

TEST(ModelCatalog, ListByTypeMatchesProviderOrInterfaceType) {
  ModelConfig openai = sample_config("o");
  openai.provider = "openai";
  openai.base_url.clear();
  ModelConfig responses = sample_config("r");
  responses.api_type = "openai_responses";
  ModelCatalog catalog = catalog_of({openai, sample_config("c"), responses});
  auto ids = [](const std::vector<ModelConfig>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
  };
  EXPECT_EQ(ids(catalog.list_by_type("openai")), (Marks{"o"}));
  EXPECT_EQ(ids(catalog.list_by_type("openai_completions")), (Marks{"o", "c"}));
  EXPECT_EQ(ids(catalog.list_by_type("custom")), (Marks{"c", "r"}));
  EXPECT_TRUE(catalog.list_by_type(" openai").empty());
}

TEST(ModelCatalog, UpsertIntoEmptyCatalogMarksDefault) {
  ModelCatalog catalog = catalog_of({});
  auto stored = catalog.upsert(sample_config("a"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->is_default);
  EXPECT_EQ(marks(catalog), (Marks{"a*"}));
}

TEST(ModelCatalog, UpsertMovesReplacesAndReturnsAsGiven) {
  ModelCatalog catalog = catalog_of({sample_config("a", true), sample_config("b")});

  // A new default takes the mark from every other configuration.
  EXPECT_TRUE(catalog.upsert(sample_config("c", true))->is_default);
  EXPECT_EQ(marks(catalog), (Marks{"a", "b", "c*"}));

  // Replacing in place keeps the position; the stored copy is the given one.
  ModelConfig renamed = sample_config("b");
  renamed.name = "Renamed";
  EXPECT_EQ(*catalog.upsert(renamed), renamed);
  EXPECT_EQ(catalog.get("b")->name, "Renamed");
  EXPECT_EQ(marks(catalog), (Marks{"a", "b", "c*"}));

  // The current default saved unmarked: settling marks the first configuration, the answer stays
  // unmarked.
  auto unmarked = catalog.upsert(sample_config("c"));
  EXPECT_FALSE(unmarked->is_default);
  EXPECT_EQ(marks(catalog), (Marks{"a*", "b", "c"}));

  ModelConfig invalid = sample_config("d");
  invalid.model = "\u3000";
  EXPECT_EQ(catalog.upsert(invalid).error(), "模型名称不能为空");
  EXPECT_EQ(marks(catalog), (Marks{"a*", "b", "c"}));
}

TEST(ModelCatalog, UpdateExistingNeedsTheExactId) {
  ModelCatalog catalog = catalog_of({sample_config("a", true)});
  EXPECT_EQ(catalog.update_existing(sample_config(" ")).error(), "配置 ID 不能为空");
  EXPECT_EQ(catalog.update_existing(sample_config(" a ")).error(), "配置不存在");
  EXPECT_EQ(catalog.update_existing(sample_config("b")).error(), "配置不存在");
  ModelConfig changed = sample_config("a");
  changed.model = "other";
  auto updated = catalog.update_existing(changed);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(catalog.get("a")->model, "other");
  EXPECT_EQ(marks(catalog), (Marks{"a*"}));
}

TEST(ModelCatalog, SetDefaultTrimsTheId) {
  ModelCatalog catalog = catalog_of({sample_config("a", true), sample_config("b"), sample_config("b")});
  EXPECT_EQ(catalog.set_default("\u3000").error(), "配置 ID 不能为空");
  EXPECT_EQ(catalog.set_default("c").error(), "配置不存在");
  EXPECT_EQ(marks(catalog), (Marks{"a*", "b", "b"}));
  ASSERT_TRUE(catalog.set_default(" b\n"));
  EXPECT_EQ(marks(catalog), (Marks{"a", "b*", "b*"}));
}

TEST(ModelCatalog, DeleteReportsTheNewDefault) {
  ModelCatalog catalog =
      catalog_of({sample_config("a"), sample_config("b", true), sample_config("c"), sample_config("b", true)});
  EXPECT_EQ(catalog.delete_config(" ").error(), "配置 ID 不能为空");
  EXPECT_EQ(catalog.delete_config("x").error(), "配置不存在");

  // Not the default: the default stays.
  EXPECT_EQ(*catalog.delete_config(" c "), (ModelCatalogDeletion{.removed_id = "c", .default_id = "b"}));
  EXPECT_EQ(marks(catalog), (Marks{"a", "b*", "b*"}));

  // The default (both records of its id): the first remaining becomes the default.
  EXPECT_EQ(*catalog.delete_config("b"), (ModelCatalogDeletion{.removed_id = "b", .default_id = "a"}));
  EXPECT_EQ(marks(catalog), (Marks{"a*"}));

  EXPECT_EQ(*catalog.delete_config("a"), (ModelCatalogDeletion{.removed_id = "a", .default_id = std::nullopt}));
  EXPECT_TRUE(catalog.empty());
}

}  // namespace
