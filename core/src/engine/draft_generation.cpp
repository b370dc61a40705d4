#include "engine/draft_generation.hpp"

#include "engine/invitation_generation.hpp"

namespace kestro::core {

tl::expected<GenerationRequest, std::string> build_generation_request_for_draft_task(
    const RuntimeDraftTaskDetail& detail) {
  return build_generation_request_from_draft_task(detail);
}

}  // namespace kestro::core
