#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/tests/models/model_catalog/sample_config.hpp"
#include "models/model_catalog.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace kestro::core;
using kestro::testing::file_mode;
using kestro::testing::read_bytes;
using kestro::testing::sample_config;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;

class FileModelCatalogStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.path() / "profile" / "models.json"; }
  FileModelCatalogStore store() const { return FileModelCatalogStore(file()); }

  tl::expected<ModelCatalog, std::string> load_text(const std::string& text) const {
    write_bytes(file(), text);
    return store().load();
  }

  TempHome home_;
};

constexpr const char* kRecordA =
    R"({"id":"a","name":"A","provider":"custom","api_type":"openai_completions","base_url":"https://x.example","api_key":"k","model":"m"})";

TEST_F(FileModelCatalogStoreTest, LivesInTheProfileDataDirectory) {
  auto paths = ProfilePaths::desktop();
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(FileModelCatalogStore(*paths).path(), paths->data_dir / "models.json");
}

TEST_F(FileModelCatalogStoreTest, SavesSortedPrettyPrivateFile) {
  ModelConfig openai = sample_config("id-1", true);
  openai.provider = "openai";
  openai.base_url.clear();
  openai.advanced.temperature = 0.7F;
  openai.advanced.max_tokens = 1024;
  openai.created_at = 1700000000;
  ModelConfig custom = sample_config("id-2");
  custom.name = "本地";
  custom.api_type = "anthropic_messages";
  auto catalog = ModelCatalog::from_configs({openai, custom});
  ASSERT_TRUE(catalog) << catalog.error();

  // An older, wider file must not keep its permissions: the file holds API keys.
  write_bytes(file(), "{}", 0644);
  ASSERT_TRUE(store().save(*catalog));

  EXPECT_EQ(read_bytes(file()), R"({
  "configs": [
    {
      "advanced": {
        "max_tokens": 1024,
        "temperature": 0.699999988079071
      },
      "api_key": "sk-id-1",
      "api_type": "openai_completions",
      "base_url": "",
      "created_at": 1700000000,
      "id": "id-1",
      "is_default": true,
      "model": "m-id-1",
      "name": "Name id-1",
      "provider": "openai"
    },
    {
      "advanced": {},
      "api_key": "sk-id-2",
      "api_type": "anthropic_messages",
      "base_url": "https://models.example/v1",
      "created_at": 0,
      "id": "id-2",
      "is_default": false,
      "model": "m-id-2",
      "name": "本地",
      "provider": "custom"
    }
  ]
})");
  EXPECT_EQ(file_mode(file()), 0600);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);

  auto loaded = store().load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->configs(), catalog->configs());
}

TEST_F(FileModelCatalogStoreTest, SavesAnEmptyCatalogAndCreatesTheDirectory) {
  ASSERT_TRUE(store().save(*ModelCatalog::from_configs({})));
  EXPECT_EQ(read_bytes(file()), "{\n  \"configs\": []\n}");
  EXPECT_EQ(file_mode(file()), 0600);
}

TEST_F(FileModelCatalogStoreTest, MissingOrZeroByteFileIsAnEmptyCatalog) {
  auto missing = store().load();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());
  auto zero = load_text("");
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_TRUE(zero->empty());
}

TEST_F(FileModelCatalogStoreTest, AcceptsTheBareListAndNormalisesRecords) {
  auto loaded = load_text(
      std::string("[") + kRecordA +
      R"(,{"id":"b","name":"B","type":"openai","base_url":"HTTPS://API.OPENAI.COM/v1/","api_key":"k","model":"m"}])");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->configs().size(), 2u);
  EXPECT_TRUE(loaded->configs()[0].is_default);
  EXPECT_EQ(loaded->configs()[1].provider, "openai");
  EXPECT_EQ(loaded->configs()[1].base_url, "");
}

TEST_F(FileModelCatalogStoreTest, RejectsDamagedDocuments) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {" ", "EOF while parsing a value at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence"},
      {R"({"configs":null})", "invalid type: null, expected a sequence"},
      {R"({"configs":{"id":"a"}})", "invalid type: map, expected a sequence"},
      {R"({"configs":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"({"configs":[{"id":null}]})", "invalid type: null, expected a string"},
      {R"({"configs":[{"id":"a","name":"A","provider":"custom","api_type":"openai_completions","base_url":"u","api_key":" ","model":"m"}]})",
       "API Key 不能为空"},
  };
  for (const auto& c : cases) {
    auto loaded = load_text(c.text);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), c.error) << c.text;
  }
}

TEST_F(FileModelCatalogStoreTest, UnreadableFileIsAnErrorNotAnEmptyCatalog) {
  std::filesystem::create_directories(file());  // a directory in its place: stat works, reading fails
  auto as_directory = store().load();
  ASSERT_FALSE(as_directory);
  EXPECT_NE(as_directory.error().find("os error"), std::string::npos) << as_directory.error();
  std::filesystem::remove(file());

  std::filesystem::create_symlink(file(), file());  // its metadata cannot be read at all
  auto looping = store().load();
  ASSERT_FALSE(looping);
  EXPECT_NE(looping.error().find("os error"), std::string::npos) << looping.error();
}

}  // namespace
