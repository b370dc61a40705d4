#include "platform/json/raw.hpp"

#include <charconv>
#include <cmath>

#include "platform/json/write.hpp"

namespace kestro::json {
namespace {

// How a reader's message shows a float: plain decimal digits, never an exponent, with a ".0" when integral.
std::string format_fixed(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string location(std::string_view text, std::size_t position) {
  // nlohmann counts the offending character as read; lines and columns are 1-based like serde's.
  std::size_t end = position > text.size() ? text.size() : position;
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string syntax_message(const std::string& what) {
  if (what.find("; expected end of input") != std::string::npos) return "trailing characters";
  if (what.find("unexpected end of input") != std::string::npos) return "EOF while parsing a value";
  if (what.find("UTF-8") != std::string::npos || what.find("code point") != std::string::npos ||
      what.find("surrogate") != std::string::npos) {
    return "invalid unicode code point";
  }
  if (what.find("control character") != std::string::npos) {
    return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  if (what.find("invalid literal") != std::string::npos) return "expected ident";
  if (what.find("invalid number") != std::string::npos) return "invalid number";
  if (what.find("escape") != std::string::npos) return "invalid escape";
  return "expected value";
}

// Nesting deeper than this is refused: readers and the tree's own destructor recurse per level,
// so a hostile body of a few kilobytes of brackets would otherwise exhaust the stack.
constexpr std::size_t kMaxDepth = 128;
constexpr std::string_view kDepthError = "recursion limit exceeded";

// Whether arrays and objects nest deeper than kMaxDepth (brackets inside strings do not count).
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

class RawBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit RawBuilder(std::string_view text) : text_(text) {}

  bool null() { return put(RawNode{}); }
  bool boolean(bool value) {
    RawNode node;
    node.kind = RawNode::Kind::Bool;
    node.boolean = value;
    return put(std::move(node));
  }
  bool number_integer(number_integer_t value) {
    RawNode node;
    node.kind = RawNode::Kind::Int;
    node.integer = value;
    return put(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) {
    RawNode node;
    node.kind = RawNode::Kind::Uint;
    node.unsigned_integer = value;
    return put(std::move(node));
  }
  bool number_float(number_float_t value, const string_t& /*lexeme*/) {
    RawNode node;
    node.kind = RawNode::Kind::Float;
    node.number = value;
    return put(std::move(node));
  }
  bool string(string_t& value) {
    RawNode node;
    node.kind = RawNode::Kind::String;
    node.text = std::move(value);
    return put(std::move(node));
  }
  bool binary(binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*size*/) {
    if (stack_.size() >= kMaxDepth) return too_deep();
    RawNode node;
    node.kind = RawNode::Kind::Object;
    stack_.push_back(std::move(node));
    return true;
  }
  bool key(string_t& name) {
    pending_keys_.push_back(std::move(name));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) {
    if (stack_.size() >= kMaxDepth) return too_deep();
    RawNode node;
    node.kind = RawNode::Kind::Array;
    stack_.push_back(std::move(node));
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& error) {
    error_ = syntax_message(error.what()) + location(text_, position);
    return false;
  }

  RawNode root;
  std::string error_;

 private:
  bool too_deep() {
    error_ = std::string(kDepthError);
    return false;
  }
  bool close() {
    RawNode done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }
  bool put(RawNode node) {
    if (stack_.empty()) {
      root = std::move(node);
      return true;
    }
    RawNode& parent = stack_.back();
    if (parent.kind == RawNode::Kind::Array) {
      parent.items.push_back(std::move(node));
    } else {
      parent.members.emplace_back(std::move(pending_keys_.back()), std::move(node));
      pending_keys_.pop_back();
    }
    return true;
  }

  std::string_view text_;
  std::vector<RawNode> stack_;
  std::vector<std::string> pending_keys_;
};

}  // namespace

tl::expected<RawNode, std::string> parse_raw(std::string_view text) {
  RawBuilder builder(text);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& error) {
    return tl::unexpected(syntax_message(error.what()));
  }
  if (!ok) {
    if (builder.error_.empty()) return tl::unexpected(std::string("expected value"));
    return tl::unexpected(builder.error_);
  }
  return std::move(builder.root);
}

RawNode raw_from_value(const nlohmann::json& value) {
  RawNode node;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      node.kind = RawNode::Kind::Bool;
      node.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      node.kind = RawNode::Kind::Int;
      node.integer = value.get<std::int64_t>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      node.kind = RawNode::Kind::Uint;
      node.unsigned_integer = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      node.kind = RawNode::Kind::Float;
      node.number = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      node.kind = RawNode::Kind::String;
      node.text = value.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array:
      node.kind = RawNode::Kind::Array;
      node.items.reserve(value.size());
      for (const auto& item : value) node.items.push_back(raw_from_value(item));
      break;
    case nlohmann::json::value_t::object:
      node.kind = RawNode::Kind::Object;
      node.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it)
        node.members.emplace_back(it.key(), raw_from_value(it.value()));
      break;
    case nlohmann::json::value_t::binary:
      break;
  }
  return node;
}

nlohmann::json value_from_raw(const RawNode& node) {
  switch (node.kind) {
    case RawNode::Kind::Null:
      return nullptr;
    case RawNode::Kind::Bool:
      return node.boolean;
    case RawNode::Kind::Int:
      return node.integer;
    case RawNode::Kind::Uint:
      return node.unsigned_integer;
    case RawNode::Kind::Float:
      return node.number;
    case RawNode::Kind::String:
      return node.text;
    case RawNode::Kind::Array: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& item : node.items) array.push_back(value_from_raw(item));
      return array;
    }
    case RawNode::Kind::Object: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [name, member] : node.members) object[name] = value_from_raw(member);
      return object;
    }
  }
  return nullptr;
}

std::string describe_unexpected(const RawNode& node) {
  switch (node.kind) {
    case RawNode::Kind::Null:
      return "null";
    case RawNode::Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case RawNode::Kind::Int:
      return "integer `" + std::to_string(node.integer) + "`";
    case RawNode::Kind::Uint:
      return "integer `" + std::to_string(node.unsigned_integer) + "`";
    case RawNode::Kind::Float:
      return "floating point `" + format_fixed(node.number) + "`";
    case RawNode::Kind::String: {
      std::string quoted;
      append_string(quoted, node.text);
      return "string " + quoted;
    }
    case RawNode::Kind::Array:
      return "sequence";
    case RawNode::Kind::Object:
      return "map";
  }
  return "value";
}

tl::expected<nlohmann::json, std::string> parse_value(std::string_view text) {
  // Untyped values need no duplicate check (the later member wins, as in nlohmann's own parser),
  // so they skip the order-keeping tree and parse straight into a value.
  if (nests_too_deep(text)) return tl::unexpected(std::string(kDepthError));
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    return tl::unexpected(syntax_message(error.what()) + location(text, error.byte));
  } catch (const std::exception& error) {
    return tl::unexpected(syntax_message(error.what()));
  }
}

}  // namespace kestro::json
