#pragma once
// The two flow states of a profile in engine_state.json, each under its own key wrapped as
// {"snapshot": state}. Other top-level members (the engine's own "state") are carried through.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/flow_state_records.hpp"
#include "engine/flow_state_store.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

inline constexpr std::string_view kInvitationAnswerFlowStateKey = "invitation_answer_flow_state";
inline constexpr std::string_view kDraftRevisionFlowStateKey = "draft_revision_flow_state";
inline constexpr std::string_view kEngineStateFileName = "engine_state.json";

// Holds no file and no cache: every operation works on the file anew. Saves and clears are one locked
// read-change-write each, so writers of different keys in this process never lose each other's update.
class FileRuntimeStateStore {
 public:
  // `path` is the engine state file itself (the profile's data_dir / engine_state.json).
  explicit FileRuntimeStateStore(std::filesystem::path path) : path_(std::move(path)) {}
  // The profile's engine_state.json; touches no file.
  explicit FileRuntimeStateStore(const ProfilePaths& paths) : path_(paths.data_dir / kEngineStateFileName) {}

  const std::filesystem::path& path() const { return path_; }

  tl::expected<InvitationAnswerFlowState, std::string> load_invitation_answer_flow_state() const;
  tl::expected<void, std::string> save_invitation_answer_flow_state(const InvitationAnswerFlowState& state) const;
  tl::expected<void, std::string> clear_invitation_answer_flow_state() const;
  // Load, change and save under the file's lock; returns the saved state. Nothing is written when
  // the stored state cannot be read.
  tl::expected<InvitationAnswerFlowState, std::string> update_invitation_answer_flow_state(
      const FlowStateChange<InvitationAnswerFlowState>& change) const;

  tl::expected<DraftRevisionFlowState, std::string> load_draft_revision_flow_state() const;
  tl::expected<void, std::string> save_draft_revision_flow_state(const DraftRevisionFlowState& state) const;
  tl::expected<void, std::string> clear_draft_revision_flow_state() const;
  tl::expected<DraftRevisionFlowState, std::string> update_draft_revision_flow_state(
      const FlowStateChange<DraftRevisionFlowState>& change) const;

  // Removes one top-level key (writing the file even when the key was not there).
  tl::expected<void, std::string> clear_snapshot(std::string_view key) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kestro::core
