#pragma once
// One model configuration: how to reach one model of one provider with the user's API key.
// Every configuration that comes in as JSON (models.json, window commands) is read as
// ModelConfigWire and normalised against the built-in provider catalog, so stored records of
// older versions (with `type` instead of `provider`, or a catalog address spelled out) still load.
//
// Writing: json::window_text(config) is the window form (declaration order, shortest f32 text);
// json::file_value(config) is the models.json form (keys in byte order, f32 widened to f64).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/json/record.hpp"

namespace kestro::core {

// Sampling settings; no part of the model layer checks their range.
struct ModelAdvancedConfig {
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> top_p;

  friend bool operator==(const ModelAdvancedConfig&, const ModelAdvancedConfig&) = default;
};
inline const auto& json_schema(const ModelAdvancedConfig*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ModelAdvancedConfig>(
      "ModelAdvancedConfig", j::optional("temperature", &ModelAdvancedConfig::temperature),
      j::optional("max_tokens", &ModelAdvancedConfig::max_tokens), j::optional("top_p", &ModelAdvancedConfig::top_p));
  return schema;
}

struct ModelConfig {
  std::string id;  // matched exactly, never case-folded
  std::string name;
  std::string provider;  // a catalog provider id, or "custom"
  std::string api_type;  // "openai_completions", "openai_responses" or "anthropic_messages"
  std::string base_url;  // empty for a catalog provider whose catalog address it equals
  std::string api_key;
  std::string model;
  bool is_default = false;
  ModelAdvancedConfig advanced;
  std::int64_t created_at = 0;  // whole seconds since 1970; 0 means not yet set

  friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};
// For writing only: read configurations through ModelConfigWire (read_model_config*), never as
// ModelConfig directly, or older records skip normalisation.
inline const auto& json_schema(const ModelConfig*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ModelConfig>(
      "ModelConfig", j::defaulted("id", &ModelConfig::id), j::defaulted("name", &ModelConfig::name),
      j::defaulted("provider", &ModelConfig::provider), j::defaulted("api_type", &ModelConfig::api_type),
      j::defaulted("base_url", &ModelConfig::base_url), j::defaulted("api_key", &ModelConfig::api_key),
      j::defaulted("model", &ModelConfig::model), j::defaulted("is_default", &ModelConfig::is_default),
      j::defaulted("advanced", &ModelConfig::advanced), j::defaulted("created_at", &ModelConfig::created_at));
  return schema;
}

// The read form: every member may be absent; `type` (a provider kind of older records) is
// consulted only when `provider` is empty.
struct ModelConfigWire {
  std::string id;
  std::string name;
  std::string provider;
  std::string type;
  std::string api_type;
  std::string base_url;
  std::string api_key;
  std::string model;
  bool is_default = false;
  ModelAdvancedConfig advanced;
  std::int64_t created_at = 0;
};
inline const auto& json_schema(const ModelConfigWire*) {
  namespace j = kestro::json;
  using W = ModelConfigWire;
  static const auto schema = j::record<W>(
      "ModelConfigWire", j::defaulted("id", &W::id), j::defaulted("name", &W::name),
      j::defaulted("provider", &W::provider), j::defaulted("type", &W::type), j::defaulted("api_type", &W::api_type),
      j::defaulted("base_url", &W::base_url), j::defaulted("api_key", &W::api_key), j::defaulted("model", &W::model),
      j::defaulted("is_default", &W::is_default), j::defaulted("advanced", &W::advanced),
      j::defaulted("created_at", &W::created_at));
  return schema;
}

// Resolves provider, interface type and address against the built-in catalog; never fails.
ModelConfig normalize_model_config(ModelConfigWire wire);

// Reads a configuration (object or array form) and normalises it; errors are the JSON reader's texts.
tl::expected<ModelConfig, std::string> read_model_config(const nlohmann::json& value);
// As above from JSON text, where a member given twice is also an error.
tl::expected<ModelConfig, std::string> read_model_config_text(std::string_view text);

// The first failing check's text, in the fixed order id, name, provider, interface type, custom
// address, API key, model. Changes nothing.
tl::expected<void, std::string> validate_model_config(const ModelConfig& config);

}  // namespace kestro::core
