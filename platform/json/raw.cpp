/*
 * Turns JSON text into either of two trees: RawNode, which keeps members in text order with
 * duplicates, or an nlohmann value. nlohmann does the lexing on both paths; parse_raw feeds its
 * events to a builder, while parse_value lets it build the value and watches through a callback.
 * Both refuse nesting past the same limit and replace nlohmann's syntax messages with fixed texts,
 * so no document text gets into them. Two converters go between the trees. parse_leading_value
 * handles a value with more text behind it by finding where the value ends and parsing that part
 * alone.
 */
#include "platform/json/raw.hpp"

#include <charconv>
#include <cmath>

#include "platform/json/write.hpp"

namespace kestro::json {
namespace {

// How a reader's message shows a float: plain decimal digits, never an exponent, with a ".0" when integral.
std::string format_fixed(double value) {
  // Without this exit a non-finite value would pick up the ".0" added below and read "inf.0".
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  // Room for any double in shortest fixed form: the largest has 309 integer digits, and 5e-324
  // takes 326 characters.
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

constexpr std::string_view kTrailing = "trailing characters";

// The part of a parser message that holds no input: the message quotes the last token it read
// after "; last read: '", and that token is the document's own text.
std::string_view fixed_part(std::string_view what) {
  std::size_t quoted = what.find("; last read: '");
  return what.substr(0, quoted);
}

// Our text for a syntax error that is not trailing characters (that one is known from the parser's
// state: a complete value followed by more).
std::string syntax_message(std::string_view what) {
  // With the quoted token left in, a document string containing words like "invalid number" could
  // choose the message.
  std::string_view fixed = fixed_part(what);
  auto has = [&](std::string_view phrase) { return fixed.find(phrase) != std::string_view::npos; };
  if (has("unexpected end of input")) return "EOF while parsing a value";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("UTF-8") || has("code point") || has("surrogate")) return "invalid unicode code point";
  // Must be tested before "escape": nlohmann says that a control character "must be escaped",
  // which would match there too.
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("invalid literal")) return "expected ident";
  if (has("invalid number")) return "invalid number";
  if (has("escape")) return "invalid escape";
  return "expected value";
}

// Nesting deeper than this is refused: readers and the tree's own destructor recurse per level,
// so a hostile body of a few kilobytes of brackets would otherwise exhaust the stack.
constexpr std::size_t kMaxDepth = 128;
constexpr std::string_view kDepthError = "recursion limit exceeded";

// Whether arrays and objects nest deeper than kMaxDepth (brackets inside strings do not count).
bool nests_too_deep(std::string_view text) {
  // A flat scan, so depth costs it no stack. It does not check that brackets match: a closer at
  // depth zero is ignored, because the unsigned count would wrap, and is left for the parser to
  // reject.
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
      // The 128th open bracket passes and the 129th is refused, the same bound that RawBuilder
      // puts on its stack.
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Receives nlohmann's SAX events and builds the tree without recursion; a handler that returns
// false stops the parse. Open arrays and objects wait on stack_, names still lacking their value
// on pending_keys_. For {"a":{"b":1}} both a and b are pending when 1 arrives; it takes b, and the
// closed inner object then takes a. An instance serves one document, since its state is never
// reset.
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
  // Called for integers with a minus sign; the others go to number_unsigned, so -5 is Int and 5 is
  // Uint.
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
  // A fraction or exponent brings a number here, so 1.0 becomes Float while 1 becomes Uint. An
  // integer too large for 64 bits also arrives as a float.
  bool number_float(number_float_t value, const string_t& /*lexeme*/) {
    RawNode node;
    node.kind = RawNode::Kind::Float;
    node.number = value;
    return put(std::move(node));
  }
  bool string(string_t& value) {
    RawNode node;
    node.kind = RawNode::Kind::String;
    // nlohmann passes its string by non-const reference so that a handler may move the text out.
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
    error_ = (complete_ ? std::string(kTrailing) : syntax_message(error.what())) + location(text_, position);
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
    // The container must leave the stack before put runs, because put takes the top of the stack
    // as the parent.
    RawNode done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }
  bool put(RawNode node) {
    if (stack_.empty()) {
      root = std::move(node);
      complete_ = true;
      return true;
    }
    RawNode& parent = stack_.back();
    if (parent.kind == RawNode::Kind::Array) {
      parent.items.push_back(std::move(node));
    } else {
      // The last pending name is this value's own, as nested members have already taken theirs. A
      // repeated name is simply appended as a further member.
      parent.members.emplace_back(std::move(pending_keys_.back()), std::move(node));
      pending_keys_.pop_back();
    }
    return true;
  }

  std::string_view text_;
  bool complete_ = false;  // the first value is whole: an error now is about what follows it
  std::vector<RawNode> stack_;
  std::vector<std::string> pending_keys_;
};

}  // namespace

RawNode::RawNode() = default;
RawNode::RawNode(const RawNode& other) = default;
// noexcept lets std::vector move nodes when it grows; otherwise it would copy whole subtrees.
RawNode::RawNode(RawNode&& other) noexcept = default;
RawNode& RawNode::operator=(const RawNode& other) = default;
RawNode& RawNode::operator=(RawNode&& other) noexcept = default;
RawNode::~RawNode() = default;

tl::expected<RawNode, std::string> parse_raw(std::string_view text) {
  RawBuilder builder(text);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& error) {
    return tl::unexpected(syntax_message(error.what()));
  }
  if (!ok) {
    // A handler that refuses without leaving a text, as binary() does, ends here.
    if (builder.error_.empty()) return tl::unexpected(std::string("expected value"));
    return tl::unexpected(builder.error_);
  }
  // root is a member, so without the move the whole tree would be copied into the result.
  return std::move(builder.root);
}

// Recurses once per nesting level, with no depth limit of its own. Discarded and binary values
// leave the node at its default, Null.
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
      // The kind follows how the value is stored: a 5 assigned from an int becomes Int, a parsed 5
      // becomes Uint.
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
      // Made an array explicitly, since a default nlohmann value is null and an empty list would
      // come out as null; the object below likewise.
      nlohmann::json array = nlohmann::json::array();
      for (const auto& item : node.items) array.push_back(value_from_raw(item));
      return array;
    }
    case RawNode::Kind::Object: {
      nlohmann::json object = nlohmann::json::object();
      // operator[] returns the slot an earlier member of that name made, and the assignment
      // overwrites it: {"a":1,"a":2} gives {"a":2}.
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
  bool complete = false;
  auto watch = [&complete](int depth, nlohmann::json::parse_event_t event, nlohmann::json& /*parsed*/) {
    using Event = nlohmann::json::parse_event_t;
    // Depth 0 marks the outermost value: in [1] the 1 is reported at depth 1 and the closing
    // bracket at depth 0.
    if (depth == 0 && (event == Event::value || event == Event::object_end || event == Event::array_end)) {
      complete = true;
    }
    // True keeps the value; false would drop it from the result.
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), watch);
  } catch (const nlohmann::json::parse_error& error) {
    return tl::unexpected((complete ? std::string(kTrailing) : syntax_message(error.what())) +
                          location(text, error.byte));
  } catch (const std::exception& error) {
    // A number overflow such as 1e999 lands here: nlohmann throws out_of_range, which has no byte
    // position, so the text gets no line and column.
    return tl::unexpected(syntax_message(error.what()));
  }
}

namespace {

std::size_t skip_json_space(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i;
}

// Where the JSON value that starts at `i` ends, for a value the parser accepted as whole.
std::size_t value_end(std::string_view text, std::size_t i) {
  // Takes the index of the opening quote and returns the one past the closing quote. A backslash
  // skips the character after it, so an escaped quote does not end the string.
  auto string_end = [&](std::size_t at) {
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\\') {
        ++at;
      } else if (text[at] == '"') {
        return at + 1;
      }
    }
    return text.size();
  };
  char c = text[i];
  if (c == '{' || c == '[') {
    // Brackets and braces share one count, which is enough because the parser has already matched
    // them. In {"a":"}"} the quoted brace is stepped over with its string, and the result is 9.
    std::size_t depth = 0;
    while (i < text.size()) {
      char d = text[i];
      if (d == '"') {
        i = string_end(i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if ((d == '}' || d == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  if (c == '"') return string_end(i);
  if (c == 't' || c == 'n') return i + 4;
  if (c == 'f') return i + 5;
  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read as greedily as the parser reads it.
  if (text[i] == '-') ++i;
  // A leading zero is the whole integer part, so in "01" the value ends after the 0.
  i = (i < text.size() && text[i] == '0') ? i + 1 : skip_digits(text, i);
  if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9') i = skip_digits(text, i + 1);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead in a separate index, so that i passes the "e" only when a digit follows. For
    // "-0.5e+2," i goes through 1, 2 and 4 to 7.
    std::size_t exponent = i + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9') i = skip_digits(text, exponent);
  }
  return i;
}

}  // namespace

// Tries the text as one value first; then end is text.size(), trailing white space included. For
// {"a":1} tail that attempt fails with trailing characters, value_end gives 7, and a second parse
// of those 7 bytes yields the value.
tl::expected<LeadingValue, std::string> parse_leading_value(std::string_view text) {
  auto whole = parse_value(text);
  if (whole) return LeadingValue{std::move(*whole), text.size()};
  // Depends on parse_value putting kTrailing at the very start of its message, before the
  // location. Any other error, the nesting limit included, is final.
  if (!whole.error().starts_with(kTrailing)) return tl::unexpected(std::move(whole.error()));
  // The first value is whole (the parser said so from its state, not from the text): parse it alone.
  std::size_t start = skip_json_space(text, 0);
  std::size_t end = start < text.size() ? value_end(text, start) : start;
  // Cut from 0 and not from start, so that positions in an error still refer to the caller's text.
  auto first = parse_value(text.substr(0, end));
  if (!first) return tl::unexpected(std::move(first.error()));
  return LeadingValue{std::move(*first), end};
}

}  // namespace kestro::json
