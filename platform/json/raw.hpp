#pragma once
// A parsed JSON document that keeps every object member in text order, duplicates included,
// and the lexeme of every number, so record readers can tell `1.0` from `1` and report a member
// named twice. Values parsed by nlohmann (which keeps one member per name) convert into it too.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace kestro::json {

struct RawNode {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0.0;
  std::string text;  // string value
  std::vector<RawNode> items;
  std::vector<std::pair<std::string, RawNode>> members;

  // Declared here and defaulted in raw.cpp: an implicit definition inside the class would need
  // std::pair<std::string, RawNode> while RawNode is still incomplete, which clang with libstdc++
  // refuses.
  RawNode();
  RawNode(const RawNode& other);
  RawNode(RawNode&& other) noexcept;
  RawNode& operator=(const RawNode& other);
  RawNode& operator=(RawNode&& other) noexcept;
  ~RawNode();
};

// Parses JSON text strictly (one value, nothing after it but white space).
tl::expected<RawNode, std::string> parse_raw(std::string_view text);

// From an nlohmann value (member order: the value's own, which is byte order of the keys).
RawNode raw_from_value(const nlohmann::json& value);

// To an nlohmann value; of two members with one name the later one wins.
nlohmann::json value_from_raw(const RawNode& node);

// How serde-style messages describe an unexpected value: "null", "integer `5`", "string \"a\"".
std::string describe_unexpected(const RawNode& node);

// Parses JSON text into a value, with this framework's syntax error texts. "trailing characters"
// means a whole value followed by more, as the parser's state tells (never the message's text).
tl::expected<nlohmann::json, std::string> parse_value(std::string_view text);

// The first JSON value of `text` and where it ends; what follows it is the caller's to judge.
struct LeadingValue {
  nlohmann::json value;
  std::size_t end = 0;
};
tl::expected<LeadingValue, std::string> parse_leading_value(std::string_view text);

}  // namespace kestro::json
