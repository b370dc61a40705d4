#pragma once
// The draft-revision processor's way to the request of a task; the same rules as the invitation
// side's builder, to which it forwards.
#include <string>

#include <tl/expected.hpp>

#include "engine/invitation_runtime_records.hpp"
#include "models/generation_request.hpp"

namespace kestro::core {

tl::expected<GenerationRequest, std::string> build_generation_request_for_draft_task(
    const RuntimeDraftTaskDetail& detail);

}  // namespace kestro::core
