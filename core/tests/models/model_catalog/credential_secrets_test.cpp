// What a loaded catalog makes the process mask: each configuration's key in every spelling a
// provider may echo, and the credentials its base address carries.
#include "models/credential_secrets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/tests/models/model_catalog/sample_config.hpp"
#include "models/model_catalog.hpp"
#include "platform/log/secrets.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace kestro::core;

class CredentialSecrets : public ::testing::Test {
 protected:
  ~CredentialSecrets() override { kestro::log::clear_secrets(kApiKeysSecretSlot); }
  kestro::testing::TempHome home;
};

TEST_F(CredentialSecrets, ALoadedCatalogMasksKeysAndTheCredentialsOfBaseAddresses) {
  auto config = kestro::testing::sample_config("a", true);
  config.api_key = "sk-live key/+=42";
  config.base_url =
      "https://agent-user:pass-word-secret@api.example.test/v1/tok-in-path-segment"
      "?api-key=query-secret-value&sig=enc%3Dsecret-value&v=1";
  FileModelCatalogStore store(home.path() / "models.json");
  ASSERT_TRUE(store.save(*ModelCatalog::from_configs({config})));
  ASSERT_TRUE(store.load());

  struct Case {
    const char* name;
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"the key", "key sk-live key/+=42 refused", "key [REDACTED] refused"},
      {"the key form-encoded", "GET /v1?key=sk-live+key%2F%2B%3D42", "GET /v1?key=[REDACTED]"},
      {"the key component-encoded", "key=sk-live%20key%2F%2B%3D42&x", "key=[REDACTED]&x"},
      {"user info", "user agent-user with pass-word-secret", "user [REDACTED] with [REDACTED]"},
      {"a query value", "api-key=query-secret-value/chat/completions", "api-key=[REDACTED]/chat/completions"},
      {"a query value decoded", "sig enc=secret-value", "sig [REDACTED]"},
      {"a query value as written", "sig=enc%3Dsecret-value", "sig=[REDACTED]"},
      // A path segment cannot be told from an ordinary one; short values would mask ordinary words.
      {"a path segment", "/v1/tok-in-path-segment", "/v1/tok-in-path-segment"},
      {"a short value", "v=1", "v=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(kestro::log::redact_secrets(c.text), c.masked) << c.name;
}

TEST_F(CredentialSecrets, EveryLoadRegistersTheCredentialsEvenWhenTheFileIsUnchanged) {
  auto config = kestro::testing::sample_config("a", true);
  config.api_key = "sk-unchanged-file-key";
  config.base_url = "https://agent-user:unchanged-password@api.example.test/v1";
  FileModelCatalogStore store(home.path() / "models.json");
  ASSERT_TRUE(store.save(*ModelCatalog::from_configs({config})));
  const std::string text = "sk-unchanged-file-key unchanged-password";
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    kestro::log::clear_secrets(kApiKeysSecretSlot);
    ASSERT_EQ(kestro::log::redact_secrets(text), text);
    ASSERT_TRUE(store.load());
    EXPECT_EQ(kestro::log::redact_secrets(text), "[REDACTED] [REDACTED]");
  }
}

TEST_F(CredentialSecrets, AnAddressThatDoesNotParseAddsOnlyTheKey) {
  auto config = kestro::testing::sample_config("a");
  config.api_key = "sk-only-the-key";
  config.base_url = "not a url?token=never-registered";
  EXPECT_EQ(model_config_secrets(config), std::vector<std::string>{"sk-only-the-key"});
}

}  // namespace
