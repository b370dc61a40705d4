#pragma once
// Error texts as the engine keeps and shows them: every known secret masked first, then cut to a
// bound, so that a platform or provider echoing a credential or a huge body reaches neither the
// state file nor the window. Classification reads the whole text before it is cut; log lines keep
// their own bound.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/engine_state.hpp"
#include "engine/flow_state_records.hpp"

namespace kestro::core {

inline constexpr std::size_t kStoredErrorTextBytes = 2 * 1024;

// Masked, then at most kStoredErrorTextBytes on a character boundary.
std::string stored_error_text(std::string_view text);

// Every error text and activity message of the record passed through stored_error_text.
void bound_error_texts(InvitationAnswerFlowState& state);
void bound_error_texts(DraftRevisionFlowState& state);
void bound_error_texts(EngineState& state);

}  // namespace kestro::core
