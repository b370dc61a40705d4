#pragma once
// State files whose content is one JSON object, read whole and written whole through a temporary
// file and a rename. A missing, empty or odd file reads as an empty object, so a fresh profile needs
// no set-up.
#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace kestro::core
