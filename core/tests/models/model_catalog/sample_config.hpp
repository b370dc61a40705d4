#pragma once
// A configuration that passes validation, for tests of the catalog and of the assignments.
#include <string>
#include <utility>

#include "models/model_config.hpp"

namespace kestro::testing {

inline core::ModelConfig sample_config(std::string id, bool is_default = false) {
  core::ModelConfig c;
  c.id = std::move(id);
  c.name = "Name " + c.id;
  c.provider = "custom";
  c.api_type = "openai_completions";
  c.base_url = "https://models.example/v1";
  c.api_key = "sk-" + c.id;
  c.model = "m-" + c.id;
  c.is_default = is_default;
  return c;
}

}  // namespace kestro::testing
