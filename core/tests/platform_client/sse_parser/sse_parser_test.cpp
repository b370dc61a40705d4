/*
 * Checks that server-sent events come out the same however the network cuts the byte stream.
 * Chunks go into an SseParser, which hands back the events whose closing blank line has arrived
 * and keeps the rest as pending text. The block parser and the cursor reader are then tested on
 * their own with tables of input and expected result. A parser carries state from push to push, so
 * the tests start a new one for each stream.
 */
#include "platform_client/sse_parser.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using kestro::core::extract_sse_cursor;
using kestro::core::parse_sse_event;
using kestro::core::SseCursor;
using kestro::core::SseEvent;
using kestro::core::SseParser;
using nlohmann::json;

// Leaving out the data means the event has none, which is not the same as data holding a JSON
// null.
SseEvent named(std::string name, std::optional<json> data = std::nullopt) { return SseEvent{std::move(name), data}; }

// One stream with every kind of block: a comment, multi-line JSON data around id/retry lines, a padded
// name, an id-only block, data that is not JSON, data without a blank after the colon, and a last block
// that is never ended. It is written with "\r\n" line ends.
const std::string kStream =
    ": keep-alive comment\r\n"
    "\r\n"
    "event: invitation\r\n"
    "id: 17\r\n"
    "retry: 3000\r\n"
    "data: {\"epoch\":\"ep-1\",\r\n"
    "data: \t \"invitation_version\":3,\r\n"
    "data: \"title\":\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\"}\r\n"
    "\r\n"
    "event:  ready \r\n"
    "\r\n"
    "id: only\r\n"
    "\r\n"
    "data: not json\r\n"
    "\r\n"
    "event: draft_task\r\n"
    "data:{\"epoch\":\" ep-2 \",\"draft_task_version\":18446744073709551615}\r\n"
    "\r\n"
    "event: unfinished\r\n"
    "data: {}\r\n";

// The pending text is expected with "\n" line ends even when the stream was written with "\r\n",
// so one constant serves both forms.
const std::string kUnfinished = "event: unfinished\ndata: {}\n";

std::vector<SseEvent> expected_events() {
  // The comment block gives no event, while the id-only block and the block that is not JSON each
  // give a "message" without data. The blanks in " ep-2 " stay in the data; they are trimmed only
  // when a cursor is read.
  return {
      named("invitation", json{{"epoch", "ep-1"}, {"invitation_version", 3}, {"title", "中文 😀"}}),
      named("ready"),
      named("message"),
      named("message"),
      named("draft_task", json{{"epoch", " ep-2 "}, {"draft_task_version", 18446744073709551615ULL}}),
  };
}

std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Feeds `stream` cut at the given offsets and collects every event.
std::vector<SseEvent> feed(SseParser& parser, const std::string& stream, const std::vector<std::size_t>& cuts) {
  // The cuts must ascend: each piece runs from the last cut up to the next, and a smaller offset
  // would make the unsigned length wrap around.
  std::vector<SseEvent> events;
  std::size_t from = 0;
  auto take = [&](std::size_t to) {
    for (auto& event : parser.push(std::string_view(stream).substr(from, to - from))) events.push_back(event);
    from = to;
  };
  for (auto cut : cuts) take(cut);
  // The tail after the last cut goes in here; with no cuts this is the whole stream in one push.
  take(stream.size());
  return events;
}

// Gives the offsets strictly inside the text, such as 7 and 14 for step 7 and size 20. The end is
// left out because feed adds it.
std::vector<std::size_t> every(std::size_t step, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = step; at < size; at += step) cuts.push_back(at);
  return cuts;
}

TEST(SseParser, EveryChunkingOfOneStreamGivesTheSameEvents) {
  for (const auto& stream : {kStream, without_cr(kStream)}) {
    std::vector<std::pair<std::string, std::vector<std::size_t>>> chunkings = {
        {"whole", {}},
        {"bytes", every(1, stream.size())},
        {"pairs", every(2, stream.size())},
        {"sevens", every(7, stream.size())},
        {"blocks of 64", every(64, stream.size())}};
    // One cut at every inner offset reaches the places between "\r" and "\n", between two line
    // ends, and inside each multi-byte character.
    for (std::size_t at = 1; at < stream.size(); ++at) chunkings.push_back({"cut at " + std::to_string(at), {at}});
    // The fixed seed gives the same cuts on every run, so a failure named "random 12" can be
    // repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = 0;;) {
        // Steps of 1 to 9 bytes keep the cuts ascending and the chunks non-empty.
        at += 1 + random() % 9;
        if (at >= stream.size()) break;
        cuts.push_back(at);
      }
      chunkings.push_back({"random " + std::to_string(round), cuts});
    }
    for (const auto& [name, cuts] : chunkings) {
      SseParser parser;
      EXPECT_EQ(feed(parser, stream, cuts), expected_events()) << name;
      EXPECT_EQ(parser.pending_text(), kUnfinished) << name;
    }
  }
}

TEST(SseParser, EventsCarryTheirCursors) {
  SseParser parser;
  auto events = parser.push(kStream);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(extract_sse_cursor(*events[0].data, "invitation_version"), (SseCursor{"ep-1", 3}));
  // The epoch is trimmed from " ep-2 ", and the largest unsigned 64-bit version is kept exactly.
  EXPECT_EQ(extract_sse_cursor(*events[4].data, "draft_task_version"), (SseCursor{"ep-2", 18446744073709551615ULL}));
  EXPECT_EQ(extract_sse_cursor(*events[4].data, "invitation_version"), std::nullopt);
}

TEST(SseParser, BlocksEndOnlyAtABlankLine) {
  SseParser parser;
  // One line feed ends the data line but not the block; the second one, in a push of its own,
  // makes the blank line that releases the event.
  EXPECT_TRUE(parser.push("data: {\"a\":1}\n").empty());
  auto events = parser.push("\n");
  EXPECT_EQ(events, (std::vector{named("message", json{{"a", 1}})}));

  // Blank lines with no block before them give no event and leave nothing pending.
  EXPECT_TRUE(parser.push("\n\n\n\n").empty());
  EXPECT_EQ(parser.pending_text(), "");

  // A lone "\r" is no line end: the block goes on.
  EXPECT_TRUE(parser.push("data: 1\r").empty());
  // Both pushes together form one block, hence a single event.
  EXPECT_TRUE(parser.push("data: 2\n\n").size() == 1);
}

TEST(SseParser, OnlyInvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::vector<std::string> chunks;
    std::string text;
  };
  // The literal "a\xFF" is split from "b" because a hex escape takes in every hex digit that
  // follows it. The last case lies past U+10FFFF, so each of its four bytes is replaced on its
  // own.
  const Case cases[] = {
      {{"data: \"a\xFF"
        "b\"\n\n"},
       "a\xEF\xBF\xBD"
       "b"},
      {{"data: \"\xE4\xB8", "\xAD\"\n\n"}, "中"},
      {{"data: \"\xF0", "\x9F", "\x98", "\x80\"\n\n"}, "😀"},
      // A cut-off sequence is one replacement, whether the cut lies inside a chunk or at its end.
      {{"data: \"\xE4\xB8x\"\n\n"}, "\xEF\xBF\xBDx"},
      {{"data: \"\xE4", "\xB8", "x\"\n\n"}, "\xEF\xBF\xBDx"},
      // Overlong forms and surrogates are invalid byte by byte.
      {{"data: \"\xC0\xAF\"\n\n"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{"data: \"\xED", "\xA0\x80\"\n\n"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{"data: \"\xF4\x90\x80\x80\"\n\n"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SseParser parser;
    std::vector<SseEvent> events;
    // Only the last chunk of a case brings the blank line, so events are gathered over all chunks
    // before they are counted.
    for (const auto& chunk : c.chunks)
      for (auto& event : parser.push(chunk)) events.push_back(event);
    ASSERT_EQ(events.size(), 1u) << c.text;
    EXPECT_EQ(events[0].data, json(c.text)) << c.text;
  }
}

TEST(ParseSseEvent, FieldLines) {
  struct Case {
    std::string block;
    std::optional<SseEvent> expected;
  };
  // Any line that is neither blank nor a comment makes an event, even with an unknown or wrongly
  // cased field name. The last event line wins, and an empty one gives an empty name instead of
  // "message". Data lines are joined before parsing: "[1," and "2]" give an array, while "\"x\""
  // and "2" together are not one JSON value and give no data. Trimming also covers the no-break
  // and the ideographic space.
  const Case cases[] = {
      {"", std::nullopt},
      {": only a comment", std::nullopt},
      {"\n\n:c\n", std::nullopt},
      {"id: 5", named("message")},
      {"retry: 10", named("message")},
      {"Data: {}", named("message")},
      {"nocolon", named("message")},
      {" data: {}", named("message")},
      {"event: \t ready \t", named("ready")},
      {"event:", named("")},
      {"event:\xE3\x80\x80wide\xE3\x80\x80", named("wide")},
      {"event: a\nevent: b", named("b")},
      {"data: [1,\ndata: 2]", named("message", json{1, 2})},
      {"data:[1,\r\ndata:2]\r\n", named("message", json{1, 2})},
      {"data:{\"a\":\"b\"}", named("message", json{{"a", "b"}})},
      {"data: word", named("message")},
      {"data:", named("message")},
      {"data: {} {}", named("message")},
      {"data: 1 \ndata:", named("message", json(1))},
      {"data: \"x\"\ndata: 2", named("message")},
      {"data:\xC2\xA0 7", named("message", json(7))},
      {"data: null", named("message", json(nullptr))},
      // Nesting past the JSON reader's limit is no data, however well-formed.
      {"data: " + std::string(100, '[') + std::string(100, ']'),
       named("message", json::parse(std::string(100, '[') + std::string(100, ']')))},
      {"data: " + std::string(100000, '[') + std::string(100000, ']'), named("message")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sse_event(c.block), c.expected) << c.block;
}

TEST(ExtractSseCursor, NeedsANonBlankEpochAndAnUnsignedVersion) {
  struct Case {
    std::string data;
    std::optional<SseCursor> expected;
  };
  // Versions 3.0 and 3e0 are whole in value but parse as floating point, so they are refused. The
  // number ending in 616 is one past the unsigned 64-bit maximum. Only the outer blanks of an
  // epoch go: "  e 1  " becomes "e 1".
  const Case cases[] = {
      {R"({"epoch":"e","invitation_version":3})", SseCursor{"e", 3}},
      {R"({"epoch":"  e 1  ","invitation_version":0})", SseCursor{"e 1", 0}},
      {R"({"epoch":"e","invitation_version":18446744073709551615})", SseCursor{"e", 18446744073709551615ULL}},
      {R"({"epoch":"   ","invitation_version":3})", std::nullopt},
      {R"({"epoch":"","invitation_version":3})", std::nullopt},
      {R"({"invitation_version":3})", std::nullopt},
      {R"({"epoch":5,"invitation_version":3})", std::nullopt},
      {R"({"epoch":"e","invitation_version":-1})", std::nullopt},
      {R"({"epoch":"e","invitation_version":3.0})", std::nullopt},
      {R"({"epoch":"e","invitation_version":3e0})", std::nullopt},
      {R"({"epoch":"e","invitation_version":"3"})", std::nullopt},
      {R"({"epoch":"e","invitation_version":18446744073709551616})", std::nullopt},
      {R"({"epoch":"e","draft_task_version":3})", std::nullopt},
      {R"(["e",3])", std::nullopt},
      {R"("e")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_sse_cursor(json::parse(c.data), "invitation_version"), c.expected) << c.data;
  }
  // A value built from an int literal is held as a signed integer, whereas parsed text gives an
  // unsigned one; a non-negative signed version must be accepted too.
  EXPECT_EQ(extract_sse_cursor(json{{"epoch", "e"}, {"invitation_version", 4}}, "invitation_version"),
            (SseCursor{"e", 4}));
}

}  // namespace
