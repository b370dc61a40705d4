#pragma once
// The requests the engine sends for one work item: an invitation's question, or a draft task's
// revision ("regenerate" asks for a new version of the question's answer, "feedback" continues the
// draft's history with the owner's feedback).
#include <string>

#include <tl/expected.hpp>

#include "engine/invitation_runtime_records.hpp"
#include "models/generation_request.hpp"

namespace kestro::core {

GenerationRequest build_generation_request_from_invitation(const RuntimeInvitationDetail& detail);

// Fails with the feedback builder's texts, or "不支持的草稿任务类型: {}" with the type as received.
tl::expected<GenerationRequest, std::string> build_generation_request_from_draft_task(
    const RuntimeDraftTaskDetail& detail);

}  // namespace kestro::core
