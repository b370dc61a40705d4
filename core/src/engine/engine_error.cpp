#include "engine/engine_error.hpp"

#include "engine/saturating_math.hpp"

namespace kestro::core {

tl::expected<void, std::string> record_engine_error(const FileEngineStateStore& store, EngineState& state,
                                                    const EngineLogSink& sink, const std::string& message) {
  saturating_increment(state.failure_count);
  state.last_error = message;
  if (auto saved = store.save(state); !saved) return saved;
  emit_log(sink, EngineLogLevel::Error, message);
  return {};
}

}  // namespace kestro::core
