#include "profile/json_state_file.hpp"

#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/fs/fs.hpp"
#include "platform/json/raw.hpp"
#include "platform/json/write.hpp"
#include "platform/text/utf8.hpp"

namespace kestro::core {
namespace {

// Deeper values are parsed again rather than remembered (the reader refuses very deep nesting).
constexpr std::size_t kMaxRememberedDepth = 64;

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

// The object a file's text stands for, as read_json_object_file defines it.
tl::expected<JsonObject, std::string> parse_object_text(std::string_view text) {
  if (skip_space(text, 0) == text.size()) return JsonObject{};

  // Text that does not parse is an error, never an empty object: the next save would drop every
  // member the file held.
  auto leading = json::parse_leading_value(text);
  if (!leading) return tl::unexpected(std::move(leading.error()));
  if (auto rest = check_rest(text, leading->end); !rest) return tl::unexpected(rest.error());
  if (!leading->value.is_object()) return JsonObject{};
  return std::move(leading->value.get_ref<JsonObject&>());
}

// The last text read or written for each file with the object it parses to. A step reads and
// rewrites the same file several times; a file that still holds the remembered text is not parsed
// again. Keyed by text, not by time or inode, so any other writer is seen at once.
struct Remembered {
  std::string text;
  JsonObject object;
};

class TextMemo {
 public:
  std::shared_ptr<const Remembered> find(const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    auto found = entries_.find(path.native());
    return found == entries_.end() ? nullptr : found->second;
  }
  void remember(const std::filesystem::path& path, std::string text, JsonObject object) {
    auto entry = std::make_shared<Remembered>(Remembered{std::move(text), std::move(object)});
    std::lock_guard guard(mutex_);
    entries_[path.native()] = std::move(entry);
  }
  // The entry itself, out of the memo, for a writer holding the path's lock (no copy).
  std::shared_ptr<Remembered> take(const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    auto found = entries_.find(path.native());
    if (found == entries_.end()) return nullptr;
    auto entry = std::move(found->second);
    entries_.erase(found);
    return entry;
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    entries_.erase(path.native());
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Remembered>> entries_;
};

TextMemo& text_memo() {
  static TextMemo memo;
  return memo;
}

// Turns `value` into what parsing its file text gives back (a non-negative integer reads as
// unsigned, a non-finite number is written as null) and says whether that is exact: text the
// writer replaces, binary values and nesting the reader refuses do not come back as they were.
bool settle_as_parsed(nlohmann::json& value, std::size_t depth = 0) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::boolean:
    case Type::number_unsigned:
      return true;
    case Type::number_integer:
      if (auto number = value.get<std::int64_t>(); number >= 0) value = static_cast<std::uint64_t>(number);
      return true;
    case Type::number_float:
      if (!std::isfinite(value.get<double>())) value = nullptr;
      return true;
    case Type::string:
      return text::is_valid_utf8(value.get_ref<const std::string&>());
    case Type::array:
      if (depth >= kMaxRememberedDepth) return false;
      for (auto& item : value) {
        if (!settle_as_parsed(item, depth + 1)) return false;
      }
      return true;
    case Type::object:
      if (depth >= kMaxRememberedDepth) return false;
      for (auto& [key, item] : value.get_ref<JsonObject&>()) {
        if (!text::is_valid_utf8(key) || !settle_as_parsed(item, depth + 1)) return false;
      }
      return true;
    case Type::binary:
    case Type::discarded:
      return false;
  }
  return false;
}

// The file's bytes (none when it is missing) and its object.
struct FileContent {
  std::optional<std::string> bytes;
  JsonObject object;
};

// `for_update`: the caller holds the path's lock and writes back, so the remembered object is
// taken rather than copied.
tl::expected<FileContent, std::string> read_content(const std::filesystem::path& path, bool for_update) {
  if (!fs::metadata_readable(path)) return FileContent{};
  auto bytes = fs::read_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  auto& memo = text_memo();
  if (for_update) {
    // Once out of the memo no one can find the entry again; sole ownership means the object is free.
    if (auto known = memo.take(path); known && known->text == *bytes) {
      if (known.use_count() == 1) return FileContent{std::move(*bytes), std::move(known->object)};
      return FileContent{std::move(*bytes), known->object};
    }
  } else if (auto known = memo.find(path); known && known->text == *bytes) {
    return FileContent{std::move(*bytes), known->object};
  }
  auto object = parse_object_text(*bytes);
  if (!object) return tl::unexpected(std::move(object.error()));
  memo.remember(path, *bytes, *object);
  return FileContent{std::move(*bytes), std::move(*object)};
}

tl::expected<void, std::string> write_text(const std::filesystem::path& path, std::string_view text) {
  fs::AtomicWriteOptions options;
  options.temp_name = fs::utf8_file_name(path).value_or("state.json") + "." + std::to_string(::getpid()) + ".tmp";
  return fs::write_file_atomic(path, text, options);
}

}  // namespace

tl::expected<JsonObject, std::string> read_json_object_file(const std::filesystem::path& path) {
  auto content = read_content(path, false);
  if (!content) return tl::unexpected(std::move(content.error()));
  return std::move(content->object);
}

tl::expected<void, std::string> write_json_file(const std::filesystem::path& path, const nlohmann::json& value) {
  return write_text(path, json::file_text(value));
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
  auto content = read_content(path, true);
  if (!content) return tl::unexpected(std::move(content.error()));
  if (auto changed = change(content->object); !changed) return changed;
  nlohmann::json value(std::move(content->object));
  std::string text = json::file_text(value);
  // The same bytes again: the file already says it.
  if (content->bytes == text) return {};
  auto& memo = text_memo();
  if (auto written = write_text(path, text); !written) {
    memo.forget(path);
    return written;
  }
  if (settle_as_parsed(value)) {
    memo.remember(path, std::move(text), std::move(value.get_ref<JsonObject&>()));
  } else {
    memo.forget(path);
  }
  return {};
}

}  // namespace kestro::core
