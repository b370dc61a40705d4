/*
 * Pins down how records are read from JSON and written back. Reading goes either straight from
 * text or from an already parsed value, and writing has a compact window form and an indented file
 * form. The json_schema overloads tie the sample structs to their JSON names, and their marks
 * decide which members may be absent and how far an array must reach. Error messages are compared
 * as whole strings, so their wording, counts and columns are part of the contract. The closing
 * tests cover plain parsing, which shares its syntax errors and nesting limit with the record
 * reader.
 */
#include "platform/json/record.hpp"

#include <gtest/gtest.h>

namespace sample {

struct Inner {
  std::uint32_t count = 0;
};
// The unnamed pointer carries no data; its type alone selects the overload. The schema is a
// function-local static, built once on the first call and returned by reference afterwards.
inline const auto& json_schema(const Inner*) {
  static const auto schema = kestro::json::record<Inner>("Inner", kestro::json::defaulted("count", &Inner::count));
  return schema;
}

struct Item {
  std::string id;
  std::string title = "untitled";
  std::int32_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::uint64_t> version;
  Inner inner;
  std::vector<std::string> tags;
  std::optional<nlohmann::json> data;
  // 0.7 has no exact binary form, which is what makes the two writers' outputs differ below.
  float ratio = 0.7f;
};
inline const auto& json_schema(const Item*) {
  namespace j = kestro::json;
  // The order here is the order of the array form and of window_text, so moving an entry changes
  // both. Of the optional members only error is marked in_array: an array must reach it, and so
  // ["a","t",1,null] reads while ["a","t",1] does not. The nine entries are the "9 elements" in
  // the messages.
  static const auto schema = j::record<Item>(
      "Item", j::required("id", &Item::id), j::defaulted("title", &Item::title),
      j::required("attempts", &Item::attempts), j::optional("error", &Item::error).in_array(),
      j::optional("version", &Item::version), j::defaulted("inner", &Item::inner), j::defaulted("tags", &Item::tags),
      j::optional("data", &Item::data), j::defaulted("ratio", &Item::ratio));
  return schema;
}

// A single member, to get the singular "1 element" in the length message.
struct One {
  std::string only;
};
inline const auto& json_schema(const One*) {
  static const auto schema = kestro::json::record<One>("One", kestro::json::required("only", &One::only));
  return schema;
}

}  // namespace sample

namespace {
using kestro::json::read;
using kestro::json::read_text;
using sample::Item;

// Gives "ok" or the error text, so that one table can hold accepted and refused inputs alike.
std::string text_error(std::string_view text) {
  auto result = read_text<Item>(text);
  return result ? std::string("ok") : result.error();
}
// Parses first and then reads the value, so repeated keys and source positions are already gone
// when the record reader runs.
std::string value_error(std::string_view text) {
  auto result = read<Item>(nlohmann::json::parse(text));
  return result ? std::string("ok") : result.error();
}

TEST(RecordRead, ObjectAndArrayFormsFollowTheMarks) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // The integer cases sit just outside their ranges: 2147483648 is one past the largest i32 and
  // 4294967296 one past the largest u32. A null is refused for a defaulted member, which may be
  // left out but not be null.
  const Case cases[] = {
      {R"({"id":"a","attempts":1})", "ok"},
      {R"({"attempts":1})", "missing field `id`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"a","attempts":1,"title":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","attempts":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"id":"a","attempts":1.7e9})", "invalid type: floating point `1700000000.0`, expected i32"},
      {R"({"id":"a","attempts":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"a","attempts":1,"version":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","attempts":1,"inner":{"count":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","attempts":1,"inner":5})", "invalid type: integer `5`, expected struct Inner"},
      {R"({"id":5,"attempts":1})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","attempts":1,"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","attempts":1,"unknown":{"x":1,"x":2}})", "ok"},
      {R"(["a","t",1,null])", "ok"},
      {R"(["a","t",1])", "invalid length 3, expected struct Item with 9 elements"},
      {R"([])", "invalid length 0, expected struct Item with 9 elements"},
      // Past the array's end the count is the index of the first array-required member.
      {R"(["a"])", "invalid length 2, expected struct Item with 9 elements"},
      {R"(null)", "invalid type: null, expected struct Item"},
      {R"("x")", "invalid type: string \"x\", expected struct Item"},
  };
  // Both readers must give the same text for every row; inputs on which they differ belong in the
  // next test.
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.expected) << c.text;
    EXPECT_EQ(value_error(c.text), c.expected) << c.text;
  }
}

TEST(RecordRead, DuplicatesAndOverlongArraysDependOnTheSource) {
  // The text reader meets both keys and refuses the second. The parsed value has kept only the
  // later one, so the same input reads as "b".
  const std::string dup = R"({"id":"a","attempts":1,"id":"b"})";
  EXPECT_EQ(text_error(dup), "duplicate field `id`");
  auto from_value = read<Item>(nlohmann::json::parse(dup));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(from_value->id, "b");

  // An any-JSON member is not a record: its duplicates keep the later value.
  auto any = read_text<Item>(R"({"id":"a","attempts":1,"data":{"status":1,"status":2}})");
  ASSERT_TRUE(any) << any.error();
  EXPECT_EQ((*any->data)["status"], 2);

  // Ten elements for nine members. The text reader stops after the ninth and finds more input,
  // while the value reader knows the full length and reports 10.
  const std::string longer = R"(["a","t",1,null,null,{},[],null,0.5,"extra"])";
  EXPECT_EQ(text_error(longer), "trailing characters");
  EXPECT_EQ(value_error(longer), "invalid length 10, expected fewer elements in array");
  // Columns count from 1. This input ends after its 10th character, and in the next one the stray
  // x is the 25th.
  EXPECT_EQ(text_error(R"({"id":"a",)"), "EOF while parsing a value at line 1 column 10");
  EXPECT_EQ(text_error(R"({"id":"a","attempts":1} x)"), "trailing characters at line 1 column 25");

  auto one = read<sample::One>(nlohmann::json::array());
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "invalid length 0, expected struct One with 1 element");
}

TEST(RecordRead, ValuesAndDefaults) {
  auto item = read_text<Item>(R"(["a",null])");
  EXPECT_FALSE(item);
  // The version is the largest u64 and must survive without passing through a double. 1e300 is
  // beyond float's range and becomes infinity instead of an error.
  auto full = read_text<Item>(R"({"id":"é","attempts":-1,"error":null,"version":18446744073709551615,"ratio":1e300})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->title, "untitled");
  EXPECT_EQ(full->attempts, -1);
  EXPECT_FALSE(full->error);
  EXPECT_EQ(full->version, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(std::isinf(full->ratio));
}

TEST(RecordWrite, WindowAndFileForms) {
  Item item;
  // Covers a quote, a newline, a control character, valid UTF-8 and a lone invalid byte, which is
  // written as U+FFFD.
  item.id = "a\"\n\x01é\xff";
  item.tags = {"x"};
  // Members come out in schema order, and the unset optionals are left out instead of being
  // written as null.
  EXPECT_EQ(kestro::json::window_text(item),
            "{\"id\":\"a\\\"\\n\\u0001é\xEF\xBF\xBD\",\"title\":\"untitled\",\"attempts\":0,\"inner\":{\"count\":0},"
            "\"tags\":[\"x\"],\"ratio\":0.7}");
  item.id = "a";
  item.version = 3;
  // The file form sorts its keys and indents by two spaces. The float is widened to double, so
  // 0.7f appears as 0.699999988079071, where the window form prints 0.7.
  EXPECT_EQ(kestro::json::file_text(kestro::json::file_value(item)),
            "{\n  \"attempts\": 0,\n  \"id\": \"a\",\n  \"inner\": {\n    \"count\": 0\n  },\n"
            "  \"ratio\": 0.699999988079071,\n  \"tags\": [\n    \"x\"\n  ],\n  \"title\": \"untitled\",\n"
            "  \"version\": 3\n}");
  auto back = read<Item>(kestro::json::file_value(item));
  ASSERT_TRUE(back);
  // Exact equality is intended: narrowing the widened number gives back the same float.
  EXPECT_EQ(back->ratio, 0.7f);
  // JSON has no infinity, so null is written in its place.
  item.ratio = std::numeric_limits<float>::infinity();
  EXPECT_NE(kestro::json::window_text(item).find("\"ratio\":null"), std::string::npos);
}

}  // namespace

namespace {
TEST(ParseValue, SyntaxErrorsUseTheSameTextsAsRecords) {
  EXPECT_EQ(kestro::json::parse_value(R"({"a":1} x)").error(), "trailing characters at line 1 column 9");
  EXPECT_EQ(kestro::json::parse_value(R"({"a":)").error(), "EOF while parsing a value at line 1 column 5");
  // Outside a record a repeated key is no error, and the later value wins.
  auto later = kestro::json::parse_value(R"({"a":1,"a":2})");
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["a"], 2);
}
}  // namespace

namespace {
// Both entry points must stop at the depth limit. For the record reader that error also takes
// precedence over the array not fitting Item.
TEST(ParseValue, DeepNestingIsRefusedInsteadOfExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(kestro::json::parse_value(deep).error(), "recursion limit exceeded");
  EXPECT_EQ(kestro::json::read_text<sample::Item>(deep).error(), "recursion limit exceeded");
  // Brackets inside strings do not nest, and 128 levels are still read.
  EXPECT_TRUE(kestro::json::parse_value("[\"" + std::string(1000, '[') + "\"]"));
  EXPECT_TRUE(kestro::json::parse_value(std::string(128, '[') + std::string(128, ']')));
}
}  // namespace
