#pragma once
// The profile's sign-in file `auth.json` and the device id kept in `profile.json`. Both files hold
// secrets (tokens, a pending sign-in's code verifier), so they are written through an owner-only
// temporary file and a rename.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/json/record.hpp"
#include "profile/profile_paths.hpp"
#include "profile/sign_in_interfaces.hpp"

namespace kestro::core {

// Secret slots (platform/log/secrets.hpp) of the sign-in: every slot under the prefix is emptied when
// the sign-in is cleared (logout).
inline constexpr std::string_view kSignInSecretSlotPrefix = "sign_in.";
inline constexpr std::string_view kTokenSecretSlot = "sign_in.tokens";
inline constexpr std::string_view kPendingSignInSecretSlot = "sign_in.pending";  // the code verifier
inline constexpr std::string_view kSignInCodeSecretSlot = "sign_in.code";
// Makes the access and refresh token the current tokens that logs and the window never show.
void register_sign_in_secrets(const AuthData& auth);

// Reading and saving register the tokens as secrets; clearing empties the sign-in's secret slots.
class FileAuthStore final : public AuthStore {
 public:
  explicit FileAuthStore(const ProfilePaths& paths);

  // Absent when no sign-in is stored (no file, or an empty one). A file holding the AuthData without
  // the "auth" wrapper reads too.
  tl::expected<std::optional<AuthData>, std::string> get_auth() override;
  // Replaces the file with {"auth": …}, mode 0600 even over an older, wider file.
  tl::expected<void, std::string> save_auth(const AuthData& auth) override;
  // Deletes the file; a missing one is fine.
  tl::expected<void, std::string> clear_auth() override;
  std::optional<std::filesystem::path> sign_in_file() override { return path_; }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The part of `profile.json` this module reads; the shell keeps further members beside it.
struct PersistedProfileState {
  std::optional<std::string> device_id;
};

inline const auto& json_schema(const PersistedProfileState*) {
  static const auto schema = kestro::json::record<PersistedProfileState>(
      "PersistedProfileState", kestro::json::optional("device_id", &PersistedProfileState::device_id));
  return schema;
}

class ProfileStateStore {
 public:
  explicit ProfileStateStore(const ProfilePaths& paths);

  // The stored device id (trimmed), or a new "<prefix>-<uuid v4>" added to `profile.json`, keeping
  // every other member of the file.
  tl::expected<std::string, std::string> get_or_create_device_id(std::string_view prefix) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestro::core
