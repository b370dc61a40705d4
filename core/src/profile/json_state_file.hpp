#pragma once
// State files whose content is one JSON object, read whole and written whole through a temporary
// file and a rename. A missing, empty or odd file reads as an empty object, so a fresh profile needs
// no set-up.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace kestro::core {

// The top-level members of a state file; keys in byte order.
using JsonObject = nlohmann::json::object_t;

// The file's top-level object. Empty when the file is missing, empty, only white space or holds
// another kind of value; a second value after the first is ignored unless it is cut off.
tl::expected<JsonObject, std::string> read_json_object_file(const std::filesystem::path& path);

// Writes `value` pretty-printed (keys in byte order, no final line feed) through
// "<name>.<pid>.tmp" in the same directory, creating missing parent directories.
tl::expected<void, std::string> write_json_file(const std::filesystem::path& path, const nlohmann::json& value);

// write_json_file for files holding secrets (`auth.json`, `profile.json`, `models.json`): the file
// is created 0600 and stays 0600 over an older, wider file, and its data is flushed before the rename.
tl::expected<void, std::string> write_private_json_file(const std::filesystem::path& path, const nlohmann::json& value);

// Reads the object, lets `change` edit it and writes it back, holding the path's in-process lock
// throughout, so writers of one file never lose each other's updates. An error from `change`
// ends the call without writing; so does a change that leaves the file's text as it was.
using JsonObjectChange = std::function<tl::expected<void, std::string>(JsonObject& object)>;
tl::expected<void, std::string> update_json_object_file(const std::filesystem::path& path,
                                                        const JsonObjectChange& change);

// update_json_object_file for one top-level member: `change` gets the member (none when absent) and
// may edit, replace or remove it. The other members' texts are written as they were.
using JsonMemberChange = std::function<tl::expected<void, std::string>(std::optional<nlohmann::json>& member)>;
tl::expected<void, std::string> update_json_object_member(const std::filesystem::path& path, std::string_view key,
                                                          const JsonMemberChange& change);

// Records decoded from a state file are kept for the whole process with the exact text they were
// decoded from, by path and record type: while the file holds the same bytes, the kept record is
// copied out instead of the text being parsed and decoded again. Size, time and inode do not prove a
// file unchanged; its bytes do. Every write through this file drops the path's records. One
// decoder per record type and file.
namespace detail {
using KeptRecord = std::shared_ptr<const void>;
using RecordDecoder = std::function<tl::expected<KeptRecord, std::string>(const std::string& bytes)>;
using ObjectRecordDecoder = std::function<tl::expected<KeptRecord, std::string>(const JsonObject& object)>;
tl::expected<KeptRecord, std::string> kept_record(const std::filesystem::path& path, const std::string& bytes,
                                                  std::type_index kind, const RecordDecoder& decode);
tl::expected<KeptRecord, std::string> read_object_record(const std::filesystem::path& path, std::type_index kind,
                                                         const ObjectRecordDecoder& decode);

// The member's record (decoded, or the one kept for the file's bytes) -> the changed record and the
// member's new value.
using MemberRecordDecoder = std::function<tl::expected<KeptRecord, std::string>(const std::optional<nlohmann::json>&)>;
using MemberRecordChange = std::function<std::pair<KeptRecord, nlohmann::json>(const KeptRecord& record)>;
tl::expected<KeptRecord, std::string> update_member_record(const std::filesystem::path& path, std::string_view key,
                                                           std::type_index kind, const MemberRecordDecoder& decode,
                                                           const MemberRecordChange& change);

template <class Record, class Decode, class Input>
auto erased(const Decode& decode) {
  return [&decode](const Input& input) -> tl::expected<KeptRecord, std::string> {
    tl::expected<Record, std::string> record = decode(input);
    if (!record) return tl::unexpected(std::move(record.error()));
    return std::make_shared<const Record>(std::move(*record));
  };
}
}  // namespace detail

// The record `decode` makes of `bytes`, the file's whole content as just read.
template <class Record, class Decode>
tl::expected<Record, std::string> decode_file_record(const std::filesystem::path& path, const std::string& bytes,
                                                     const Decode& decode) {
  auto kept = detail::kept_record(path, bytes, typeid(Record), detail::erased<Record, Decode, std::string>(decode));
  if (!kept) return tl::unexpected(std::move(kept.error()));
  return *static_cast<const Record*>(kept->get());
}

// The record `decode` makes of the file's object as read_json_object_file reads it.
template <class Record, class Decode>
tl::expected<Record, std::string> read_json_object_record(const std::filesystem::path& path, const Decode& decode) {
  auto kept = detail::read_object_record(path, typeid(Record), detail::erased<Record, Decode, JsonObject>(decode));
  if (!kept) return tl::unexpected(std::move(kept.error()));
  return *static_cast<const Record*>(kept->get());
}

// update_json_object_member for a member that holds one record: `decode` reads the record from the
// member (none when absent) unless the one kept for the file's bytes is there; `change` edits it,
// `encode` makes the member's new value. The changed record is kept with the new text and returned.
template <class Record, class Decode, class Change, class Encode>
tl::expected<Record, std::string> update_json_member_record(const std::filesystem::path& path, std::string_view key,
                                                            const Decode& decode, const Change& change,
                                                            const Encode& encode) {
  auto kept = detail::update_member_record(
      path, key, typeid(Record), detail::erased<Record, Decode, std::optional<nlohmann::json>>(decode),
      [&](const detail::KeptRecord& record) {
        auto changed = std::make_shared<Record>(*static_cast<const Record*>(record.get()));
        change(*changed);
        nlohmann::json member = encode(*changed);
        return std::pair<detail::KeptRecord, nlohmann::json>(std::move(changed), std::move(member));
      });
  if (!kept) return tl::unexpected(std::move(kept.error()));
  return *static_cast<const Record*>(kept->get());
}

}  // namespace kestro::core
