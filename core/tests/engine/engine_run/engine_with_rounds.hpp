#pragma once
// A whole run on its own thread with the engine's own work rounds against the fake platform and a
// fake model provider, on the fixture's fake clock.
#include "core/tests/engine/engine_run/engine_on_thread.hpp"
#include "core/tests/engine/road_support/processing_fixture.hpp"

namespace kestro::core::testing {

class EngineWithRounds : public EngineOnThread<ProcessingFixture> {
 protected:
  EngineWithRounds() {
    save_model(model_config());
    engine_clock = &clock;
  }
  void save_model(const ModelConfig& config) {
    auto catalog = ModelCatalog::from_configs({config});
    EXPECT_TRUE(catalog && FileModelCatalogStore(paths).save(*catalog));
  }
};

}  // namespace kestro::core::testing
