#include "profile/json_state_file.hpp"

#include <unistd.h>
#include <string_view>

#include "platform/fs/fs.hpp"
#include "platform/json/raw.hpp"
#include "platform/json/write.hpp"

namespace kestro::core {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_json_space(text[i])) ++i;
  return i;
}

// Accepts every SAX event; remembers where parsing failed.
struct ProbeHandler {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    failed_at = position;
    return false;
  }
  std::optional<std::size_t> failed_at;
};

std::string eof_error(std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "EOF while parsing a value at line " + std::to_string(line) + " column " + std::to_string(column);
}

// A second value that breaks off at the end of the content is an error; a complete one, or one
// that is wrong from its first token, is ignored.
tl::expected<void, std::string> check_rest(std::string_view text, std::size_t end) {
  std::string_view rest = text.substr(end);
  if (skip_space(rest, 0) == rest.size()) return {};
  ProbeHandler probe;
  try {
    nlohmann::json::sax_parse(rest.begin(), rest.end(), &probe, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception&) {
    return {};
  }
  // The lexer counts reading past the last byte as one more character: the value was cut off.
  if (probe.failed_at && *probe.failed_at > rest.size()) return tl::unexpected(eof_error(text));
  return {};
}

}  // namespace

tl::expected<JsonObject, std::string> read_json_object_file(const std::filesystem::path& path) {
  if (!fs::metadata_readable(path)) return JsonObject{};
  auto bytes = fs::read_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  std::string_view text = *bytes;
  if (skip_space(text, 0) == text.size()) return JsonObject{};

  // Text that does not parse is an error, never an empty object: the next save would drop every
  // member the file held.
  auto leading = json::parse_leading_value(text);
  if (!leading) return tl::unexpected(std::move(leading.error()));
  if (auto rest = check_rest(text, leading->end); !rest) return tl::unexpected(rest.error());
  if (!leading->value.is_object()) return JsonObject{};
  return std::move(leading->value.get_ref<JsonObject&>());
}

tl::expected<void, std::string> write_json_file(const std::filesystem::path& path, const nlohmann::json& value) {
  fs::AtomicWriteOptions options;
  options.temp_name = fs::utf8_file_name(path).value_or("state.json") + "." + std::to_string(::getpid()) + ".tmp";
  return fs::write_file_atomic(path, json::file_text(value), options);
}

tl::expected<void, std::string> write_private_json_file(const std::filesystem::path& path,
                                                        const nlohmann::json& value) {
  fs::AtomicWriteOptions options;
  options.mode = 0600;
  options.sync = true;
  return fs::write_file_atomic(path, json::file_text(value), options);
}

tl::expected<void, std::string> update_json_object_file(const std::filesystem::path& path,
                                                        const JsonObjectChange& change) {
  fs::PathLock held = fs::lock_path(path);
  auto object = read_json_object_file(path);
  if (!object) return tl::unexpected(object.error());
  if (auto changed = change(*object); !changed) return changed;
  return write_json_file(path, nlohmann::json(std::move(*object)));
}

}  // namespace kestro::core
