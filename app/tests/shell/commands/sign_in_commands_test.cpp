/*
 * Tests the sign-in commands, from the device id through the start of browser authorization to the
 * stored sign-in, and the command that opens outside addresses. Starting a sign-in builds a
 * pending session, saves it in profile.json and hands an authorize URL to the opener; if that
 * fails, no pending session may remain. Most tests use an opener that records addresses, while one
 * runs the real opener against a script named xdg-open. Stored values are compared with
 * profile.json itself, where unrelated keys must survive.
 */
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/app_lifecycle.hpp"
#include "app/shell/browser.hpp"
#include "app/tests/shell/support/command_harness.hpp"
#include "tests/support/log_capture.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const json kBegin = {{"apiBaseUrl", "https://api.test/api/v1"}, {"callbackUrl", "kestro-assistant://auth"}};

TEST_F(CommandTest, TheDeviceIdIsCreatedOnceAndKeptAsStored) {
  // The unrelated theme key is there to show that saving the new id keeps the rest of the profile.
  write_json("profile.json", {{"theme", "dark"}});
  const std::string id = ok("get_or_create_device_id").get<std::string>();
  // After the prefix comes a version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(
      std::regex_match(id, std::regex("desktop-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(ok("get_or_create_device_id"), id);
  EXPECT_EQ(read_json("profile.json"), (json{{"device_id", id}, {"theme", "dark"}}));
  EXPECT_EQ(kestro::testing::file_mode(data_file("profile.json")), 0600);

  struct Case {
    json stored;
    std::optional<std::string> kept;  // none: a new id replaces it
  };
  // Blank text counts as no id and is replaced. An id with text in it is kept with its spaces,
  // because trimming would change the identity the device already has.
  for (const auto& c : {Case{"  \t", std::nullopt}, Case{"", std::nullopt}, Case{"  mine  ", "  mine  "}}) {
    write_json("profile.json", {{"device_id", c.stored}, {"theme", "dark"}});
    const std::string answer = ok("get_or_create_device_id").get<std::string>();
    if (c.kept) {
      EXPECT_EQ(answer, *c.kept);
    } else {
      EXPECT_THAT(answer, StartsWith("desktop-"));
      // 8 characters of "desktop-" and 36 of UUID make 44.
      EXPECT_EQ(answer.size(), 44u);
      EXPECT_EQ(read_json("profile.json")["device_id"], answer);
    }
  }
  // A stored value that is not a string is an error, and null is not treated as absent. The file
  // stays as it is, so the bad value is not silently replaced by a new id.
  for (const json& stored : {json(42), json(nullptr)}) {
    write_json("profile.json", {{"device_id", stored}});
    const std::string before = kestro::testing::read_bytes(data_file("profile.json"));
    EXPECT_EQ(error("get_or_create_device_id"), kestro::json::read<std::string>(stored).error());
    EXPECT_EQ(kestro::testing::read_bytes(data_file("profile.json")), before);
  }
}

TEST_F(CommandTest, BeginAuthFlowStoresThePendingSignInAndOpensTheAuthorizePage) {
  // Plants a callback address from an earlier attempt; starting a new sign-in must remove it so
  // that it cannot be taken for the new one's answer.
  write_json("profile.json",
             {{"device_id", "desktop-fixed"}, {"pending_auth_callback_url", "kestro-assistant://auth?old"}});
  const json first = ok("begin_auth_flow", kBegin);
  EXPECT_EQ(first["device_id"], "desktop-fixed");
  EXPECT_EQ(first["redirect_uri"], "kestro-assistant://auth");
  EXPECT_THAT(first["code_verifier"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  const auto profile = read_json("profile.json");
  // The command's answer is the same object that is saved, verifier included.
  EXPECT_EQ(profile["pending_auth_session"], first);
  EXPECT_FALSE(profile.contains("pending_auth_callback_url"));
  EXPECT_EQ(ok("get_pending_auth_session"), first);

  ASSERT_EQ(opener->opened().size(), 1u);
  const std::string url = opener->opened()[0];
  // The callback is percent-encoded as a query value, so "://" becomes %3A%2F%2F.
  EXPECT_THAT(url,
              StartsWith("https://api.test/api/v1/authorize?client_id=kestro-assistant&redirect_uri=kestro-assistant"
                         "%3A%2F%2Fauth&response_type=code&state=" +
                         first["state"].get<std::string>() + "&code_challenge="));
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256"));
  // The URL carries only the S256 challenge derived from the verifier. The verifier itself must
  // stay out of the address, or the challenge would prove nothing.
  EXPECT_EQ(url.find(first["code_verifier"].get<std::string>()), std::string::npos);

  // Trailing slashes make no difference; a second call replaces the pending sign-in.
  json slashes = kBegin;
  // The three slashes are dropped before "/authorize" is added, so the address matches the first
  // one.
  slashes["apiBaseUrl"] = "https://api.test/api/v1///";
  const json second = ok("begin_auth_flow", slashes);
  EXPECT_NE(second["state"], first["state"]);
  EXPECT_NE(second["code_verifier"], first["code_verifier"]);
  EXPECT_EQ(second["device_id"], "desktop-fixed");
  EXPECT_EQ(read_json("profile.json")["pending_auth_session"], second);
  EXPECT_THAT(opener->opened()[1], StartsWith("https://api.test/api/v1/authorize?"));
}

TEST_F(CommandTest, BeginAuthFlowFailuresLeaveNoPendingSignIn) {
  struct Case {
    std::string api_base_url;
    std::optional<std::string> opener_failure;
    std::string expected_prefix;
    bool opened;
  };
  // The three cases fail at different points: an empty base gives no valid address, a web address
  // reaches the opener and fails there, and a file address is refused before the opener sees it.
  // Only the second is therefore recorded as opened.
  for (const auto& c :
       {Case{"", std::nullopt, "授权地址无效: ", false},
        Case{"https://api.test", "no browser", "打开浏览器失败: no browser", true},
        Case{"file:///etc", std::nullopt, "打开浏览器失败: " + std::string(kOnlyWebAddressesText), false}}) {
    SCOPED_TRACE(c.api_base_url);
    // Written without a device_id, so finding one afterwards shows it was created even though the
    // command failed.
    write_json("profile.json", {{"pending_auth_callback_url", "kestro-assistant://auth?old"}});
    auto failing = std::make_shared<RecordingOpener>();
    if (c.opener_failure) failing->fail_with(*c.opener_failure);
    // A new opener for each case keeps the count of opened addresses from carrying over.
    shell.app->set_url_opener(failing);
    json args = kBegin;
    args["apiBaseUrl"] = c.api_base_url;
    EXPECT_THAT(error("begin_auth_flow", args), StartsWith(c.expected_prefix));
    EXPECT_EQ(ok("get_pending_auth_session"), nullptr);
    EXPECT_EQ(failing->opened().size(), c.opened ? 1u : 0u);
    EXPECT_TRUE(read_json("profile.json").contains("device_id"));  // created before anything else
  }
}

TEST_F(CommandTest, OnlyWebAddressesAreOpened) {
  for (const char* url : {"https://example.test/download", "http://127.0.0.1:8080/x?y=1"}) {
    EXPECT_EQ(ok("open_external_url", {{"url", url}}), nullptr);
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.test", "-e", "", "example.test",
                          "kestro-assistant://auth", "http://"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(error("open_external_url", {{"url", url}}), kOnlyWebAddressesText);
  }
  // Exactly the two accepted addresses were recorded, so the refused ones did not reach the
  // opener.
  EXPECT_THAT(opener->opened(), ElementsAre("https://example.test/download", "http://127.0.0.1:8080/x?y=1"));
  opener->fail_with("opener failed");
  // Here the opener's message is passed on as it is; begin_auth_flow puts its own prefix before
  // it.
  EXPECT_EQ(error("open_external_url", {{"url", "https://example.test/"}}), "opener failed");
}

// An `xdg-open` of the test's making first on PATH while it lives.
class FakeXdgOpen {
 public:
  // dir goes in front of the old PATH, so this script is found before an installed xdg-open while
  // other programs stay reachable.
  FakeXdgOpen(const std::filesystem::path& dir, const std::string& body) {
    kestro::testing::write_bytes(dir / "xdg-open", "#!/bin/sh\n" + body + "\n", 0755);
    // The value is copied into a string at once, because the pointer from getenv may not stay
    // valid after setenv.
    if (const char* path = std::getenv("PATH")) saved_ = path;
    ::setenv("PATH", (dir.string() + ":" + saved_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~FakeXdgOpen() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  // A copy would put PATH back a second time, at the end of its own lifetime.
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

 private:
  // Empty when PATH was not set at all; the destructor then unsets it instead of leaving an empty
  // value.
  std::optional<std::string> saved_;
};

TEST_F(CommandTest, ABrowserThatDoesNotOpenFailsTheCommandAndTheOpenersOutputIsLoggedWithoutTheQuery) {
  struct Case {
    int status;
    std::optional<std::string> error;  // of open_external_url
  };
  for (const auto& c : {Case{0, std::nullopt}, Case{3, "xdg-open 退出状态 3: 找不到打开地址所需的程序"},
                        Case{4, "xdg-open 退出状态 4: 打开地址失败"}}) {
    SCOPED_TRACE(c.status);
    kestro::testing::LogCapture capture;
    // A success does not wait for the output, so a line of an earlier case may still arrive: each
    // case's program says its status.
    const std::string marker = "exit " + std::to_string(c.status) + ": no method available";
    // The script writes the address it was given to its error output and exits with the case's
    // status, so the address reaches the log only through the opener's output.
    FakeXdgOpen fake(shell.home.path() / "bin",
                     "echo \"xdg-open: " + marker + " for opening '$1'\" >&2\nexit " + std::to_string(c.status));
    // Replaces the recording opener with the real one, which starts the script above.
    shell.app->set_url_opener(make_browser_opener());
    write_json("profile.json", {{"device_id", "desktop-fixed"}});
    if (c.error) {
      EXPECT_EQ(error("begin_auth_flow", kBegin), "打开浏览器失败: " + *c.error);
      EXPECT_EQ(ok("get_pending_auth_session"), nullptr);
      EXPECT_EQ(error("open_external_url", {{"url", "https://example.test/download?from=app"}}), *c.error);
    } else {
      const json pending = ok("begin_auth_flow", kBegin);
      EXPECT_EQ(ok("get_pending_auth_session"), pending);
      EXPECT_EQ(ok("open_external_url", {{"url", "https://example.test/download?from=app"}}), nullptr);
    }
    // Keeps only the lines of this case's program, found by its status in the marker.
    std::vector<std::string> output;
    for (const auto& record : capture.records_for(std::string(kLifecycleTarget))) {
      if (record.message.find(marker) == std::string::npos) continue;
      EXPECT_EQ(record.level, log::Level::Warn);
      output.push_back(record.message);
    }
    // The number of lines is checked only for failures, since a success may answer before its line
    // has arrived.
    if (c.error) {
      // The closing quote right after the path shows that the whole query was cut, both the
      // authorize parameters and "?from=app".
      EXPECT_THAT(output, ElementsAre(HasSubstr("opening 'https://api.test/api/v1/authorize'"),
                                      HasSubstr("opening 'https://example.test/download'")));
    }
    // Runs for the success case too, on whatever lines did arrive: the sign-in state must not
    // reach the log.
    for (const auto& line : output) EXPECT_THAT(line, Not(HasSubstr("state=")));
  }
}

TEST_F(CommandTest, StoredSignInAndPendingStateRoundTrip) {
  const json auth = {
      {"access_token", "at"}, {"refresh_token", "rt"}, {"expires_at", 1}, {"user_id", "u"}, {"username", "n"}};
  EXPECT_EQ(ok("get_auth"), nullptr);
  // No sign-in counts as expired, so a caller need not check for one first.
  EXPECT_EQ(ok("is_auth_expired"), true);
  EXPECT_EQ(ok("save_auth", {{"auth", auth}}), nullptr);
  EXPECT_EQ(ok("get_auth"), auth);
  EXPECT_EQ(ok("is_auth_expired"), true);  // 1970
  EXPECT_EQ(ok("clear_auth"), nullptr);
  EXPECT_EQ(ok("get_auth"), nullptr);

  const json session = {
      {"device_id", "d"}, {"state", "s"}, {"redirect_uri", "r"}, {"code_verifier", "v"}, {"created_at", 5}};
  EXPECT_EQ(ok("save_pending_auth_session", {{"session", session}}), nullptr);
  EXPECT_EQ(ok("get_pending_auth_session"), session);
  EXPECT_EQ(ok("clear_pending_auth_session"), nullptr);
  EXPECT_EQ(ok("get_pending_auth_session"), nullptr);

  EXPECT_EQ(ok("get_pending_auth_callback_url"), nullptr);
  write_json("profile.json", {{"pending_auth_callback_url", "kestro-assistant://auth?code=c"}, {"x", 1}});
  EXPECT_EQ(ok("get_pending_auth_callback_url"), "kestro-assistant://auth?code=c");
  EXPECT_EQ(ok("clear_pending_auth_callback_url"), nullptr);
  // Only the cleared key goes; x stays.
  EXPECT_EQ(read_json("profile.json"), (json{{"x", 1}}));
  // A key that is present but null is a read error, while an absent key answered null above.
  write_json("profile.json", {{"pending_auth_callback_url", nullptr}});
  EXPECT_EQ(error("get_pending_auth_callback_url"), kestro::json::read<std::string>(nullptr).error());
}

}  // namespace
}  // namespace kestro::shell
