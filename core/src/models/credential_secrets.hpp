#pragma once
// What of a model configuration is a credential that no log line, state file or window text may
// show: the API key as stored and percent-encoded (a provider may echo it from a query), and the
// user info and query values of its base address, as written and decoded. A token in a path
// segment is not among them: it cannot be told from an ordinary segment.
#include <string>
#include <vector>

#include "models/model_config.hpp"

namespace kestro::core {

// Each value once.
std::vector<std::string> model_config_secrets(const ModelConfig& config);

}  // namespace kestro::core
