#pragma once
// An error of the run that the window's engine state shows: counted, kept as the last error, saved,
// and only then logged.
#include <string>

#include <tl/expected.hpp>

#include "engine/engine_callbacks.hpp"
#include "engine/engine_state.hpp"

namespace kestro::core {

// Changes `state` before saving it, so the caller's record shows the error even when the save fails;
// a failed save is returned and nothing is logged.
tl::expected<void, std::string> record_engine_error(const FileEngineStateStore& store, EngineState& state,
                                                    const EngineLogSink& sink, const std::string& message);

}  // namespace kestro::core
