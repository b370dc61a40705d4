/*
 * Checks the layer that keeps program state as one JSON object per file. Reading is lenient about
 * missing files and trailing text but fails on cut-off content, so that an update cannot replace a
 * damaged file with an almost empty one. Writing goes through a temporary file and a rename, and
 * updates read, change and write as one step even among threads. The later tests cover what the
 * layer remembers between calls: member texts and decoded records. Their common rule is that the
 * bytes in the file decide, whoever wrote them.
 */
#include "profile/json_state_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/write.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using kestro::core::JsonObject;
using kestro::core::read_json_object_file;
using kestro::core::update_json_object_file;
using kestro::core::write_json_file;
using kestro::testing::read_bytes;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;

// "ok:<compact object>" or "err:<text>".
std::string read_outcome(const std::filesystem::path& path) {
  // Turns both outcomes into one string so that a table can hold either. Keys come out sorted,
  // whatever their order in the file.
  auto result = read_json_object_file(path);
  if (!result) return "err:" + result.error();
  return "ok:" + nlohmann::json(*result).dump();
}

TEST(ReadJsonObjectFile, ContentTable) {
  TempHome home;
  struct Case {
    std::string content;
    std::string expected;
  };
  // Blank content and a first value that is no object both read as an empty object. Text after a
  // complete first value is ignored, unless it begins a value that never ends: in {"a":1} { the
  // open brace at column 9 gives the error, while "garbage here" does not.
  const Case cases[] = {
      {"", "ok:{}"},
      {" \n\t\r ", "ok:{}"},
      {R"({"b":1,"a":{"c":[1,2]}})", R"(ok:{"a":{"c":[1,2]},"b":1})"},
      {"[1,2]", "ok:{}"},
      {"\"text\"", "ok:{}"},
      {"12", "ok:{}"},
      {"true", "ok:{}"},
      {"false", "ok:{}"},
      {"null", "ok:{}"},
      {R"({"a":1} {"b":2})", R"(ok:{"a":1})"},
      {R"({"a":1}{"b":"}"})", R"(ok:{"a":1})"},
      {R"({"a":1} garbage here)", R"(ok:{"a":1})"},
      {R"({"a":1} ])", R"(ok:{"a":1})"},
      {"{\"a\":1}\n\n", R"(ok:{"a":1})"},
      {R"({"a":1} {)", "err:EOF while parsing a value at line 1 column 9"},
      {"{\"a\":1}\n{\"b\":[1,", "err:EOF while parsing a value at line 2 column 8"},
      {R"({"a":1} "cut)", "err:EOF while parsing a value at line 1 column 12"},
      {R"({"a":)", "err:EOF while parsing a value at line 1 column 5"},
      // Where the first value ends is read by the number's grammar, as the parser reads it.
      {"1-2", "ok:{}"},
      {"0 1", "ok:{}"},
      {"-0.5e+3 {", "err:EOF while parsing a value at line 1 column 9"},
  };
  // All cases use the same path, so each read must follow the new content and not the one before.
  for (const auto& c : cases) {
    auto path = home.path() / "engine_state.json";
    write_bytes(path, c.content);
    EXPECT_EQ(read_outcome(path), c.expected) << c.content;
  }
  // A missing file, or even a missing directory, is a state not yet saved and no error.
  EXPECT_EQ(read_outcome(home.path() / "missing.json"), "ok:{}");
  EXPECT_EQ(read_outcome(home.path() / "no" / "dir" / "x.json"), "ok:{}");
  // Reading a directory is a real failure and must not pass for an empty state.
  EXPECT_EQ(read_outcome(home.path()), "err:Is a directory (os error 21)");
}

TEST(ReadJsonObjectFile, BrokenFirstValueFailsWithTheReadersText) {
  TempHome home;
  auto path = home.path() / "state.json";
  write_bytes(path, R"({"a" 1})");
  auto result = read_json_object_file(path);
  ASSERT_FALSE(result);
  // Only the position is checked, since the rest of the wording comes from the JSON reader.
  EXPECT_NE(result.error().find("line 1"), std::string::npos) << result.error();
}

// The parser's messages quote the last token read, which is the file's own text: a cut-off file
// whose text holds the parser's phrases must still fail every load, save and clear, unchanged.
TEST(ReadJsonObjectFile, CutOffFileQuotingTheParsersPhrasesFailsAndStaysUnchanged) {
  TempHome home;
  auto path = home.path() / "engine_state.json";
  // Each text contains "expected end of input" as its own content, so searching the error message
  // for that phrase would mistake a damaged file for a complete value with text after it.
  const std::string contents[] = {
      R"({"state":{"phase":"running"},"invitation":{"last_error":"x; expected end of input)",
      R"({"a":"unexpected end of input; expected end of input)",
      R"({"a":"b"; expected end of input)",
      R"({"a":1, "; last read: '{}'; expected end of input)",
  };
  // The three changes stand for leaving the object alone, setting a member and removing one; each
  // must fail before anything is written.
  auto keep_all = [](JsonObject&) -> tl::expected<void, std::string> { return {}; };
  auto set_state = [](JsonObject& object) -> tl::expected<void, std::string> {
    object["state"] = nlohmann::json::object();
    return {};
  };
  auto clear_flow = [](JsonObject& object) -> tl::expected<void, std::string> {
    object.erase("invitation");
    return {};
  };
  for (const auto& content : contents) {
    write_bytes(path, content);
    auto loaded = read_json_object_file(path);
    // The message dereferences the result only when the assertion fails, which is when there is a
    // value to show.
    ASSERT_FALSE(loaded) << content << " read as " << nlohmann::json(*loaded).dump();
    // An error with this opening would mean that the first value had been taken as complete.
    EXPECT_FALSE(loaded.error().starts_with("trailing characters")) << loaded.error();
    EXPECT_FALSE(update_json_object_file(path, keep_all)) << content;
    EXPECT_FALSE(update_json_object_file(path, set_state)) << content;
    EXPECT_FALSE(update_json_object_file(path, clear_flow)) << content;
    EXPECT_EQ(read_bytes(path), content);
  }
}

TEST(WriteJsonFile, PrettyByteOrderedNoFinalLineFeedAndNoTemporaryLeft) {
  TempHome home;
  auto path = home.path() / "new" / "dir" / "engine_state.json";
  // The members are given as b, a, e and must be written as a, b, e.
  nlohmann::json value = {
      {"b", 1}, {"a", {{"z", nlohmann::json::array()}, {"y", "中文"}}}, {"e", nlohmann::json::object()}};
  ASSERT_TRUE(write_json_file(path, value));
  // Two blanks of indent, empty containers kept on one line, and Chinese text written as it is,
  // not as escapes.
  EXPECT_EQ(read_bytes(path), "{\n  \"a\": {\n    \"y\": \"中文\",\n    \"z\": []\n  },\n  \"b\": 1,\n  \"e\": {}\n}");
  // The temporary file stands next to its target and carries the process id; after the rename it
  // must be gone.
  auto temp = path.parent_path() / ("engine_state.json." + std::to_string(getpid()) + ".tmp");
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(read_outcome(path), R"(ok:{"a":{"y":"中文","z":[]},"b":1,"e":{}})");
}

TEST(WriteJsonFile, RenameFailureLeavesTargetAndNoTemporary) {
  TempHome home;
  auto path = home.path() / "engine_state.json";
  // A directory with content at the target lets the temporary file be written but makes the rename
  // fail.
  std::filesystem::create_directories(path / "keep");
  auto result = write_json_file(path, nlohmann::json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::exists(path / "keep"));
  // The directory itself is the only entry left, so the temporary file was removed after the
  // failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
}

TEST(UpdateJsonObjectFile, ConcurrentWritersOfDifferentKeysLoseNothing) {
  TempHome home;
  auto path = home.path() / "engine_state.json";
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kRounds; ++i) {
        auto result = update_json_object_file(path, [&](JsonObject& object) -> tl::expected<void, std::string> {
          object["key" + std::to_string(t)] = i;
          // The first access creates a null member, which is not a number, so counting starts at
          // 1. All threads share this member: if two of them read the same old count, the final
          // sum would be below 8 * 25 = 200.
          object["total"] = object["total"].is_number() ? object["total"].get<int>() + 1 : 1;
          return {};
        });
        ASSERT_TRUE(result) << result.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto object = read_json_object_file(path);
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)["total"], kThreads * kRounds);
  // Each thread also has a key of its own, which must hold its last round, 25, and not be undone
  // by another thread's write.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ((*object)["key" + std::to_string(t)], kRounds);
}

TEST(UpdateJsonObjectFile, ChangeErrorOrUnreadableFileWritesNothing) {
  TempHome home;
  auto path = home.path() / "engine_state.json";
  // The open brace after the object makes the file unreadable, so even a change that does nothing
  // must fail and leave the bytes alone.
  write_bytes(path, R"({"a":1} {)");
  auto unreadable = update_json_object_file(path, [](JsonObject&) -> tl::expected<void, std::string> { return {}; });
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(read_bytes(path), R"({"a":1} {)");

  write_bytes(path, R"({"a":1})");
  // The change edits the object before it refuses; the edit is dropped with it, and its error text
  // is passed on unchanged.
  auto refused = update_json_object_file(path, [](JsonObject& object) -> tl::expected<void, std::string> {
    object["b"] = 2;
    return tl::unexpected(std::string("no"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(read_bytes(path), R"({"a":1})");
}

}  // namespace

namespace {
// What a fresh parse of the file gives, with each number's kind: the reference for every read.
std::string parsed_kinds(const nlohmann::json& value) {
  if (value.is_object()) {
    std::string out = "{";
    for (const auto& [key, item] : value.items()) out += key + ":" + parsed_kinds(item) + ",";
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (const auto& item : value) out += parsed_kinds(item) + ",";
    return out + "]";
  }
  // All numbers share one type name, so "+" marks the unsigned kind: a parsed 5 gives "number+=5",
  // a signed 5 held in memory "number=5". Floats differ by their text, 2.0 against 2.
  return std::string(value.type_name()) + (value.is_number_unsigned() ? "+" : "") + "=" + value.dump();
}
}  // namespace

TEST(UpdateJsonObjectFile, ReadsAfterUpdatesMatchAFreshParseOfTheFile) {
  TempHome home;
  auto path = home.path() / "state.json";
  // This parses the bytes directly, past the layer, while the next one goes through it; a
  // remembered object that differs from its file form shows up between the two.
  auto fresh = [&] { return parsed_kinds(nlohmann::json::parse(read_bytes(path))); };
  auto read = [&] { return parsed_kinds(nlohmann::json(*read_json_object_file(path))); };

  // Values whose kind or text the file form changes, next to plain ones.
  ASSERT_TRUE(update_json_object_file(path, [](JsonObject& object) -> tl::expected<void, std::string> {
    // A signed 5 in memory comes back unsigned from its text.
    object["signed"] = std::int64_t{5};
    object["negative"] = std::int64_t{-5};
    object["float"] = 1.5;
    // JSON has no form for NaN, so a read must give what was written in its place, not the number.
    object["nan"] = std::nan("");
    object["text"] = "中文";
    object["nested"] = {{"list", {std::int64_t{1}, 2.0, nullptr, true}}};
    return {};
  }));
  EXPECT_EQ(read(), fresh());
  ASSERT_TRUE(update_json_object_file(path, [](JsonObject& object) -> tl::expected<void, std::string> {
    // A lone 0xFF byte is not valid UTF-8, and the fresh parse accepts only valid text, so the
    // file cannot hold the string as it is in memory.
    object["bad"] = std::string("\xFF");
    return {};
  }));
  EXPECT_EQ(read(), fresh());

  // Another writer's text of the same length is what the next read and update start from.
  write_bytes(path, R"({"a":1})");
  EXPECT_EQ(read_outcome(path), R"(ok:{"a":1})");
  // This makes the layer go through the file while it holds 1. The next text has the same 7 bytes
  // in length, so a check of the size alone would not see the change.
  ASSERT_TRUE(update_json_object_file(path, [](JsonObject&) -> tl::expected<void, std::string> { return {}; }));
  write_bytes(path, R"({"a":2})");
  EXPECT_EQ(read_outcome(path), R"(ok:{"a":2})");
  // Copying "a" shows which object the update started from: "b" must become 2, not the earlier 1.
  ASSERT_TRUE(update_json_object_file(path, [](JsonObject& object) -> tl::expected<void, std::string> {
    object["b"] = object["a"];
    return {};
  }));
  EXPECT_EQ(read_outcome(path), R"(ok:{"a":2,"b":2})");

  // A change that leaves the text as it was does not replace the file.
  auto inode = [&] {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };
  auto before = inode();
  ASSERT_TRUE(update_json_object_file(path, [](JsonObject& object) -> tl::expected<void, std::string> {
    // The value of "b" is already 2, so the resulting text is the same.
    object["b"] = 2;
    return {};
  }));
  EXPECT_EQ(inode(), before);
}

// Changing one member writes what the whole-file writer writes for the same object, whichever
// members the file held and whatever was read and rewritten before.
TEST(UpdateJsonObjectMember, WritesTheWholeFileWriterBytes) {
  TempHome home;
  const auto path = home.path() / "state.json";
  struct Case {
    std::string before;                    // the file's content; empty: no file
    std::optional<nlohmann::json> member;  // the new value of "m"; none removes it
  };
  const Case cases[] = {
      {"", nlohmann::json{{"x", 1}}},
      {R"({"a":{"b":[1,{"c":"line\nfeed"}],"d":{}},"z":[]})", nlohmann::json::array({1, 2})},
      {R"({"a":1,"m":{"old":true},"z":"\u00e9"})", nlohmann::json{{"nested", {{"deep", {1.5, nullptr}}}}}},
      {R"({"a":1,"m":2})", std::nullopt},
      {R"({"m":2})", std::nullopt},
      {R"({"m":{}})", nlohmann::json::object()},
      {R"({"a":[],"b":{},"m":-3})", nlohmann::json("text with \"quotes\" and \t tab")},
  };
  for (const auto& c : cases) {
    // The path is shared, so the file of the case before has to go, or the case without a file
    // would start with one.
    std::filesystem::remove(path);
    if (!c.before.empty()) write_bytes(path, c.before);
    auto expected = nlohmann::json::parse(c.before.empty() ? "{}" : c.before);
    // Twice: the second change starts from the remembered texts of the first.
    for (int round = 0; round < 2; ++round) {
      auto value = c.member;
      // The second round wraps the value as [value, 1] so that it really writes something new.
      // When the case removes the member, the second round removes one that is already gone.
      if (value && round == 1) value = nlohmann::json::array({*value, round});
      if (value) {
        expected["m"] = *value;
      } else {
        expected.erase("m");
      }
      ASSERT_TRUE(kestro::core::update_json_object_member(
          path, "m", [&](std::optional<nlohmann::json>& member) -> tl::expected<void, std::string> {
            // Leaving the optional empty is how a change removes the member.
            member = value;
            return {};
          }));
      // The bytes are compared and not just the parsed value, so layout and order of members must
      // agree too.
      EXPECT_EQ(read_bytes(path), kestro::json::file_text(expected)) << c.before << " round " << round;
      EXPECT_EQ(read_outcome(path), "ok:" + expected.dump()) << c.before;
    }
  }
}

// A kept record is handed out only while the file holds the bytes it was decoded from.
TEST(ReadJsonObjectRecord, FollowsTheFileBytes) {
  TempHome home;
  const auto path = home.path() / "state.json";
  // Counts how often the record is really decoded, which tells a kept record from a new one.
  int decoded = 0;
  auto count_of = [&] {
    return kestro::core::read_json_object_record<std::int64_t>(path, [&](const JsonObject& object) {
      ++decoded;
      auto found = object.find("n");
      // An object without "n" decodes to 0 and not to an error.
      return tl::expected<std::int64_t, std::string>(found == object.end() ? 0 : found->second.get<std::int64_t>());
    });
  };
  write_bytes(path, R"({"n":1})");
  EXPECT_EQ(count_of(), 1);
  EXPECT_EQ(count_of(), 1);
  // Two reads of the same bytes need only one decoding.
  EXPECT_EQ(decoded, 1);
  // Another writer, same size: read again.
  write_bytes(path, R"({"n":2})");
  EXPECT_EQ(count_of(), 2);
  // A write through the layer drops the record.
  ASSERT_TRUE(write_json_file(path, nlohmann::json{{"n", 3}}));
  EXPECT_EQ(count_of(), 3);
  // One decoding for each content, 1, 2 and 3; the repeated read added none.
  EXPECT_EQ(decoded, 3);
  write_bytes(path, R"({"n":)");
  // A cut-off file gives an error and not the last good record.
  EXPECT_FALSE(count_of());
}
