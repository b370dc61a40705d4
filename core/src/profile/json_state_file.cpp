#include "profile/json_state_file.hpp"

#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>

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

// The last text read or written for each file with the object it parses to and the text of each of
// its members as it stands in the file. A step reads and rewrites the same file several times; a
// file that still holds the remembered text is not parsed again, and a rewrite of one member writes
// the others' texts as they were. Keyed by text, not by
// time or inode, so any other writer is seen at once.
struct Remembered {
  std::string text;
  JsonObject object;
  std::map<std::string, std::string, std::less<>> member_texts;
};

class TextMemo {
 public:
  std::shared_ptr<const Remembered> find(const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    auto found = entries_.find(path.native());
    return found == entries_.end() ? nullptr : found->second;
  }
  void remember(const std::filesystem::path& path, std::shared_ptr<Remembered> entry) {
    std::lock_guard guard(mutex_);
    entries_[path.native()] = std::move(entry);
  }
  void remember(const std::filesystem::path& path, std::string text, JsonObject object) {
    remember(path, std::make_shared<Remembered>(Remembered{std::move(text), std::move(object), {}}));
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

// The records decoded from each file's last text read through this file, by kind. Every write
// through this file drops the path's entry; a read that finds other bytes replaces it.
class RecordMemo {
 public:
  detail::KeptRecord find(const std::filesystem::path& path, const std::string& bytes, std::type_index kind) {
    std::lock_guard guard(mutex_);
    auto found = entries_.find(path.native());
    if (found == entries_.end() || found->second.text != bytes) return nullptr;
    auto record = found->second.records.find(kind);
    return record == found->second.records.end() ? nullptr : record->second;
  }
  void keep(const std::filesystem::path& path, const std::string& bytes, std::type_index kind,
            detail::KeptRecord record) {
    std::lock_guard guard(mutex_);
    auto& entry = entries_[path.native()];
    if (entry.text != bytes) entry = Entry{bytes, {}};
    entry.records[kind] = std::move(record);
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    entries_.erase(path.native());
  }

 private:
  struct Entry {
    std::string text;
    std::map<std::type_index, detail::KeptRecord> records;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

RecordMemo& record_memo() {
  static RecordMemo memo;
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

// The file's bytes (none when it is missing), its object and the texts of those members known.
struct FileContent {
  std::optional<std::string> bytes;
  JsonObject object;
  std::map<std::string, std::string, std::less<>> member_texts;
};

// The object of `bytes`, the file's content: the remembered one while the text is the same.
tl::expected<std::shared_ptr<const Remembered>, std::string> remembered_object(const std::filesystem::path& path,
                                                                               const std::string& bytes) {
  auto& memo = text_memo();
  if (auto known = memo.find(path); known && known->text == bytes) return known;
  auto object = parse_object_text(bytes);
  if (!object) return tl::unexpected(std::move(object.error()));
  auto entry = std::make_shared<Remembered>(Remembered{bytes, std::move(*object), {}});
  memo.remember(path, entry);
  return entry;
}

// `for_update`: the caller holds the path's lock and writes back, so the remembered object is
// taken rather than copied.
tl::expected<FileContent, std::string> read_content(const std::filesystem::path& path, bool for_update) {
  if (!fs::metadata_readable(path)) return FileContent{};
  auto bytes = fs::read_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  if (for_update) {
    // Once out of the memo no one can find the entry again; sole ownership means the object is free.
    if (auto known = text_memo().take(path); known && known->text == *bytes) {
      if (known.use_count() == 1) {
        return FileContent{std::move(*bytes), std::move(known->object), std::move(known->member_texts)};
      }
      return FileContent{std::move(*bytes), known->object, known->member_texts};
    }
  }
  auto known = remembered_object(path, *bytes);
  if (!known) return tl::unexpected(std::move(known.error()));
  return FileContent{std::move(*bytes), (*known)->object, {}};
}

// Appends the file form of a member's value as it stands inside the top-level object: one level
// deeper, as json::file_text lays it out.
void append_member_text(std::string& text, const nlohmann::json& value) {
  nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(text), ' ',
                                                      nlohmann::json::error_handler_t::replace);
  writer.dump(value, true, false, 2, 2);
}

// json::file_text of the object, byte for byte, with each member's text taken from `texts` where
// known; `texts` ends holding the text of every member of the object.
std::string object_text(const JsonObject& object, std::map<std::string, std::string, std::less<>>& texts) {
  std::map<std::string, std::string, std::less<>> used;
  std::string text = object.empty() ? "{}" : "{\n";
  bool first = true;
  for (const auto& [key, value] : object) {
    if (!first) text += ",\n";
    first = false;
    text += "  ";
    text += json::file_text(nlohmann::json(key));
    text += ": ";
    if (auto known = texts.find(key); known != texts.end()) {
      text += known->second;
      used.emplace(key, std::move(known->second));
    } else {
      const std::size_t start = text.size();
      append_member_text(text, value);
      used.emplace(key, text.substr(start));
    }
  }
  if (!object.empty()) text += "\n}";
  texts = std::move(used);
  return text;
}

fs::AtomicWriteOptions state_write_options(const std::filesystem::path& path) {
  fs::AtomicWriteOptions options;
  options.temp_name = fs::utf8_file_name(path).value_or("state.json") + "." + std::to_string(::getpid()) + ".tmp";
  return options;
}

// Every write through this file goes here, so the records kept for the file's old text go with it.
tl::expected<void, std::string> write_text(const std::filesystem::path& path, std::string_view text,
                                           const fs::AtomicWriteOptions& options) {
  record_memo().forget(path);
  return fs::write_file_atomic(path, text, options);
}

// After a whole-value write: the memo holds what a read of the new file gives.
void remember_written(const std::filesystem::path& path, std::string text, const nlohmann::json& value) {
  nlohmann::json settled = value;
  if (settled.is_object() && settle_as_parsed(settled)) {
    text_memo().remember(path, std::move(text), std::move(settled.get_ref<JsonObject&>()));
  } else {
    text_memo().forget(path);
  }
}

tl::expected<void, std::string> write_whole(const std::filesystem::path& path, const nlohmann::json& value,
                                            const fs::AtomicWriteOptions& options) {
  std::string text = json::file_text(value);
  auto written = write_text(path, text, options);
  if (!written) {
    text_memo().forget(path);
    return written;
  }
  remember_written(path, std::move(text), value);
  return {};
}

// Writes the changed content back and remembers it as a read of the new file would give it; returns
// the file's text when it reads back as it was written (none when the writer replaced text).
tl::expected<std::optional<std::string>, std::string> write_back(const std::filesystem::path& path,
                                                                 FileContent& content) {
  // Members whose texts are known come from a remembered object, which reads back as it is.
  bool settled = true;
  for (auto& [key, value] : content.object) {
    if (!content.member_texts.contains(key))
      settled = settled && text::is_valid_utf8(key) && settle_as_parsed(value, 1);
  }
  std::string text = object_text(content.object, content.member_texts);
  auto& memo = text_memo();
  // The same bytes again: the file already says it.
  if (content.bytes != text) {
    if (auto written = write_text(path, text, state_write_options(path)); !written) {
      memo.forget(path);
      return tl::unexpected(std::move(written.error()));
    }
  }
  if (!settled) {
    memo.forget(path);
    return std::nullopt;
  }
  memo.remember(
      path, std::make_shared<Remembered>(Remembered{text, std::move(content.object), std::move(content.member_texts)}));
  return text;
}

// The file's content, without `key`, and the member itself (none when absent), for a change of
// that member under the path's lock.
struct MemberContent {
  FileContent rest;
  std::optional<nlohmann::json> member;
};

tl::expected<MemberContent, std::string> read_member(const std::filesystem::path& path, std::string_view key) {
  auto content = read_content(path, true);
  if (!content) return tl::unexpected(std::move(content.error()));
  MemberContent split{std::move(*content), std::nullopt};
  if (auto found = split.rest.object.find(key); found != split.rest.object.end()) {
    split.member = std::move(found->second);
    split.rest.object.erase(found);
  }
  if (auto known = split.rest.member_texts.find(key); known != split.rest.member_texts.end()) {
    split.rest.member_texts.erase(known);
  }
  return split;
}

tl::expected<std::optional<std::string>, std::string> write_member(const std::filesystem::path& path,
                                                                   MemberContent& content, std::string_view key) {
  if (content.member) content.rest.object.emplace(std::string(key), std::move(*content.member));
  return write_back(path, content.rest);
}

}  // namespace

namespace detail {

tl::expected<KeptRecord, std::string> kept_record(const std::filesystem::path& path, const std::string& bytes,
                                                  std::type_index kind, const RecordDecoder& decode) {
  auto& memo = record_memo();
  if (auto kept = memo.find(path, bytes, kind)) return kept;
  auto record = decode(bytes);
  if (!record) return tl::unexpected(std::move(record.error()));
  memo.keep(path, bytes, kind, *record);
  return std::move(*record);
}

tl::expected<KeptRecord, std::string> read_object_record(const std::filesystem::path& path, std::type_index kind,
                                                         const ObjectRecordDecoder& decode) {
  if (!fs::metadata_readable(path)) return decode(JsonObject{});
  auto bytes = fs::read_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  return kept_record(path, *bytes, kind, [&](const std::string& text) -> tl::expected<KeptRecord, std::string> {
    auto known = remembered_object(path, text);
    if (!known) return tl::unexpected(std::move(known.error()));
    return decode((*known)->object);
  });
}

}  // namespace detail

tl::expected<JsonObject, std::string> read_json_object_file(const std::filesystem::path& path) {
  auto content = read_content(path, false);
  if (!content) return tl::unexpected(std::move(content.error()));
  return std::move(content->object);
}

tl::expected<void, std::string> write_json_file(const std::filesystem::path& path, const nlohmann::json& value) {
  return write_whole(path, value, state_write_options(path));
}

tl::expected<void, std::string> write_private_json_file(const std::filesystem::path& path,
                                                        const nlohmann::json& value) {
  fs::AtomicWriteOptions options;
  options.mode = 0600;
  options.sync = true;
  return write_whole(path, value, options);
}

tl::expected<void, std::string> update_json_object_file(const std::filesystem::path& path,
                                                        const JsonObjectChange& change) {
  fs::PathLock held = fs::lock_path(path);
  auto content = read_content(path, true);
  if (!content) return tl::unexpected(std::move(content.error()));
  if (auto changed = change(content->object); !changed) return changed;
  // Any member may have changed.
  content->member_texts.clear();
  auto written = write_back(path, *content);
  if (!written) return tl::unexpected(std::move(written.error()));
  return {};
}

tl::expected<void, std::string> update_json_object_member(const std::filesystem::path& path, std::string_view key,
                                                          const JsonMemberChange& change) {
  fs::PathLock held = fs::lock_path(path);
  auto content = read_member(path, key);
  if (!content) return tl::unexpected(std::move(content.error()));
  if (auto changed = change(content->member); !changed) return changed;
  auto written = write_member(path, *content, key);
  if (!written) return tl::unexpected(std::move(written.error()));
  return {};
}

namespace detail {

tl::expected<KeptRecord, std::string> update_member_record(const std::filesystem::path& path, std::string_view key,
                                                           std::type_index kind, const MemberRecordDecoder& decode,
                                                           const MemberRecordChange& change) {
  fs::PathLock held = fs::lock_path(path);
  auto content = read_member(path, key);
  if (!content) return tl::unexpected(std::move(content.error()));
  // The record kept for these bytes, when there is one, is what decoding the member gives.
  KeptRecord record = content->rest.bytes ? record_memo().find(path, *content->rest.bytes, kind) : nullptr;
  if (!record) {
    auto decoded = decode(content->member);
    if (!decoded) return tl::unexpected(std::move(decoded.error()));
    record = std::move(*decoded);
  }
  auto changed = change(record);
  content->member = std::move(changed.second);
  auto written = write_member(path, *content, key);
  if (!written) return tl::unexpected(std::move(written.error()));
  // Only a member that reads back as it was written stands for the record (text the writer replaced
  // does not).
  if (*written) record_memo().keep(path, **written, kind, changed.first);
  return changed.first;
}

}  // namespace detail

}  // namespace kestro::core
