/*
 * Keeps the sign-in and the device id on disk, each in its own JSON file under the profile's data
 * directory. Reading goes from an existence check to the bytes to a decoded record, and a failure
 * at any of these steps returns an error text before anything is written. Loading or saving a
 * sign-in also fills the log's token slot, which clearing empties again. Clearing holds the file's
 * lock while it deletes, and the device id lookup holds its own file's lock from read to write.
 */
#include "profile/sign_in_file.hpp"

#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/json/raw.hpp"
#include "platform/log/secrets.hpp"
#include "platform/text/trim.hpp"
#include "profile/json_state_file.hpp"

namespace kestro::core {

void register_sign_in_secrets(const AuthData& auth) {
  log::set_secrets(kTokenSecretSlot, {auth.access_token, auth.refresh_token});
}

FileAuthStore::FileAuthStore(const ProfilePaths& paths) : path_(paths.data_dir / "auth.json") {}

tl::expected<std::optional<AuthData>, std::string> FileAuthStore::get_auth() {
  // Only a missing file means "signed out"; an unreadable one is an error the caller must see.
  auto present = fs::path_exists(path_);
  if (!present) return tl::unexpected(present.error());
  if (!*present) return std::optional<AuthData>{};
  auto bytes = fs::read_file(path_);
  if (!bytes) return tl::unexpected(bytes.error());
  // Checked before decoding because empty text is not valid JSON and would come back as an error
  // instead of "signed out".
  if (bytes->empty()) return std::optional<AuthData>{};
  auto auth =
      decode_file_record<AuthData>(path_, *bytes, [](const std::string& text) -> tl::expected<AuthData, std::string> {
        auto value = json::parse_value(text);
        if (!value) return tl::unexpected(value.error());
        // Points into `value`, which must therefore outlive the read below. {"auth": {…}} moves it
        // to the inner object; a bare {"access_token": …} leaves it on the whole value.
        const nlohmann::json* record = &*value;
        if (value->is_object()) {
          if (auto it = value->find("auth"); it != value->end()) record = &*it;
        }
        return json::read<AuthData>(*record);
      });
  if (!auth) return tl::unexpected(auth.error());
  // Done before the tokens are handed out, so a caller cannot log them while they are still
  // unregistered.
  register_sign_in_secrets(*auth);
  return std::optional<AuthData>{std::move(*auth)};
}

tl::expected<void, std::string> FileAuthStore::save_auth(const AuthData& auth) {
  nlohmann::json file = nlohmann::json::object();
  file["auth"] = json::file_value(auth);
  register_sign_in_secrets(auth);
  return write_private_json_file(path_, file);
}

tl::expected<void, std::string> FileAuthStore::clear_auth() {
  fs::PathLock held = fs::lock_path(path_);
  // Temporary copies left by writes that were killed hold the tokens too. Writers of this process
  // hold the lock taken above, so none of them is in the middle of a write.
  const std::string name = path_.filename().string();
  for (const auto& temp : fs::list_temp_files(path_.parent_path())) {
    // The match on the target name leaves temporary copies of other files in this directory, such
    // as those of `profile.json`, to their own writers.
    if (temp.target == name) (void)fs::remove_file(temp.path);
  }
  auto present = fs::path_exists(path_);
  if (!present) return tl::unexpected(present.error());
  if (*present) {
    if (auto removed = fs::remove_file(path_); !removed) return removed;
  }
  // Reached only when the file is gone. A failed removal returns earlier and keeps the tokens
  // registered while they are still on disk.
  log::clear_secrets_with_prefix(kSignInSecretSlotPrefix);
  return {};
}

ProfileStateStore::ProfileStateStore(const ProfilePaths& paths) : path_(paths.data_dir / "profile.json") {}

tl::expected<std::string, std::string> ProfileStateStore::get_or_create_device_id(std::string_view prefix) const {
  std::string_view trimmed_prefix = text::trim(prefix);
  if (trimmed_prefix.empty()) return tl::unexpected(std::string("device_id 前缀不能为空"));

  // The shell writes other members of this file; hold its lock from the read to the write.
  fs::PathLock held = fs::lock_path(path_);
  nlohmann::json file = nlohmann::json::object();
  auto present = fs::path_exists(path_);
  if (!present) return tl::unexpected(present.error());
  if (*present) {
    auto bytes = fs::read_file(path_);
    if (!bytes) return tl::unexpected(bytes.error());
    if (!bytes->empty()) {
      auto state = decode_file_record<PersistedProfileState>(
          path_, *bytes, [](const std::string& text) { return json::read_text<PersistedProfileState>(text); });
      if (!state) return tl::unexpected(state.error());
      if (state->device_id) {
        std::string_view stored = text::trim(*state->device_id);
        if (!stored.empty()) return std::string(stored);
      }
      // Parsed a second time as raw JSON because PersistedProfileState holds only `device_id`;
      // writing back from it would lose the shell's members.
      auto existing = json::parse_value(*bytes);
      if (existing && existing->is_object()) file = std::move(*existing);
    }
  }
  // A missing or blank stored id ends up here: the prefix " desktop " gives "desktop-<uuid>". If
  // the write fails the id is not returned, so no caller uses one that the next call would not
  // find.
  std::string id = std::string(trimmed_prefix) + "-" + ids::new_uuid_v4();
  file["device_id"] = id;
  if (auto written = write_private_json_file(path_, file); !written) return tl::unexpected(written.error());
  return id;
}

}  // namespace kestro::core
