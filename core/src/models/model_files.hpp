#pragma once
// What models.json and agent_models.json share: how their document is read, how it is written,
// and the one lock that runs their read-change-write sequences one after another.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/fs/fs.hpp"
#include "platform/json/raw.hpp"
#include "profile/json_state_file.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

// The document's payload: the member `member` of a top-level object, or else the whole document
// (older files held the bare list or map). None when the file has zero bytes.
tl::expected<std::optional<json::RawNode>, std::string> model_file_payload(std::string_view bytes,
                                                                           std::string_view member);

// The record `decode` makes of the file's payload (none when the file is missing), kept with the
// file's text: while the file holds the same bytes the payload is not parsed and decoded again. Any
// other failure to look at, read or parse the file is an error, so a damaged file is reported
// rather than taken for "nothing configured".
template <class Record, class Decode>
tl::expected<Record, std::string> load_model_file(const std::filesystem::path& path, std::string_view member,
                                                  const Decode& decode) {
  auto exists = fs::path_exists(path);
  if (!exists) return tl::unexpected(exists.error());
  if (!*exists) return decode(std::optional<json::RawNode>{});
  auto bytes = fs::read_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  return decode_file_record<Record>(path, *bytes, [&](const std::string& text) -> tl::expected<Record, std::string> {
    auto payload = model_file_payload(text, member);
    if (!payload) return tl::unexpected(std::move(payload.error()));
    return decode(*payload);
  });
}

// {member: payload}, pretty, keys in byte order, through a 0600 temporary file that is flushed and
// renamed over the target (a crash leaves the old or the new file, never a torn one that would fail
// every later load), creating the directory.
tl::expected<void, std::string> write_model_file(const std::filesystem::path& path, std::string_view member,
                                                 nlohmann::json payload);

// Held by the outermost operation that reads, changes and writes models.json or agent_models.json
// (a window command, or an assignment listing that saves its own clean-up), for the whole
// sequence, so a later save never overwrites an earlier one unseen; inner saves do not take it
// again. Takes the lock of models.json before that of agent_models.json, always in this order.
// Plain loads need no lock: a reader sees the old or the new file whole.
class ModelFilesLock {
 public:
  explicit ModelFilesLock(const ProfilePaths& paths);
  ModelFilesLock(const std::filesystem::path& catalog_file, const std::filesystem::path& assignments_file);

 private:
  fs::PathLock catalog_;
  fs::PathLock assignments_;
};

}  // namespace kestro::core
