/*
 * Follows a browser sign-in through its steps by calling the functions directly, with no browser
 * or server. A pending session supplies the state and the code verifier, the verifier is hashed
 * into a challenge, and the authorize URL carries both state and challenge. What comes back is
 * first compared with the redirect URI and then, by a separate function, split into code and state
 * or an error. The error texts are compared in full, including the part that comes from the URL
 * parser.
 */
#include "platform_client/browser_sign_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/url/url.hpp"
#include "tests/support/fake_clock.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kRedirect = "kestro-assistant://auth";
// Table rows below store its data() as a C string. That works because the view covers a whole
// literal, which ends in a zero; a view of part of a string would not do.
constexpr std::string_view kMismatch = "授权回调地址不匹配，请重新尝试";

// True for empty text as well, so the length has to be checked separately.
bool is_lower_hex(std::string_view text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Both sessions get the same arguments and the clock is not moved between them, so a difference in
// state or verifier can come just from fresh random values.
TEST(PendingAuthSession, IsFreshEveryTime) {
  testing::FakeClock clock(time::from_unix_millis(1'767'225'600'123));
  const auto first = new_pending_auth_session("desktop-1", std::string(kRedirect), clock);
  const auto second = new_pending_auth_session("desktop-1", std::string(kRedirect), clock);
  EXPECT_NE(first.state, second.state);
  EXPECT_NE(first.code_verifier, second.code_verifier);
  for (const auto& session : {first, second}) {
    EXPECT_EQ(session.device_id, "desktop-1");
    EXPECT_EQ(session.redirect_uri, kRedirect);
    EXPECT_EQ(session.created_at, 1'767'225'600'123);
    // A version 4 UUID with its hyphens: the third group starts with 4 and the fourth with 8, 9, a
    // or b.
    EXPECT_THAT(session.state,
                ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    // Two UUIDs of 32 digits each, without hyphens. ASSERT, because the digits up to index 48 are
    // read below.
    ASSERT_EQ(session.code_verifier.size(), 64u);
    EXPECT_TRUE(is_lower_hex(session.code_verifier));
    // The version digit and the variant digit of each of the two UUIDs.
    EXPECT_EQ(session.code_verifier[12], '4');
    // The second UUID starts at index 32, so its version digit is at 32 + 12 = 44 and its variant
    // digit at 32 + 16 = 48.
    EXPECT_EQ(session.code_verifier[44], '4');
    EXPECT_THAT(std::string(1, session.code_verifier[16]), ::testing::MatchesRegex("[89ab]"));
    EXPECT_THAT(std::string(1, session.code_verifier[48]), ::testing::MatchesRegex("[89ab]"));
  }
}

TEST(CodeChallenge, IsTheS256OfTheVerifier) {
  // The test vector of RFC 7636, appendix B.
  EXPECT_EQ(build_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto challenge = build_code_challenge(new_pending_auth_session("d", "r").code_verifier);
  // SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that makes 43 characters once the
  // padding is dropped. The URL alphabet has - and _ in place of + and /, so the challenge needs
  // no escaping in a query.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);
}

// State and verifier are fixed so that the whole URL can be compared. The verifier is the one from
// the RFC's example, whose challenge is known.
PendingAuthSession fixed_session() {
  PendingAuthSession session;
  session.device_id = "desktop-1";
  session.state = "6f1c2a7e-7b1d-4c3a-9e55-0a1b2c3d4e5f";
  session.redirect_uri = std::string(kRedirect);
  session.code_verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  return session;
}

// The URL carries the challenge but not the verifier, nor the device id. The redirect URI is
// escaped, so its "://" becomes %3A%2F%2F.
TEST(AuthorizeUrl, CarriesTheSixPairsInOrder) {
  const std::string expected =
      "https://platform.example/api/authorize?client_id=kestro-assistant&redirect_uri=kestro-assistant%3A%2F%2Fauth"
      "&response_type=code&state=6f1c2a7e-7b1d-4c3a-9e55-0a1b2c3d4e5f"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
  // All four bases lead to the same URL: trailing slashes are removed, however many, and scheme
  // and host are lower-cased.
  for (const char* base : {"https://platform.example/api", "https://platform.example/api/",
                           "https://platform.example/api///", "HTTPS://Platform.Example/api"}) {
    const auto url = build_authorize_url(base, "kestro-assistant", fixed_session());
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, expected) << base;
  }
}

// Without a scheme the text parses as a relative URL. The port fails because 99999 is above 65535,
// the largest there is.
TEST(AuthorizeUrl, RefusesABaseWithoutScheme) {
  const auto url = build_authorize_url("platform.example/api/", "kestro-assistant", fixed_session());
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "授权地址无效: relative URL without a base");
  const auto port = build_authorize_url("https://platform.example:99999", "kestro-assistant", fixed_session());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "授权地址无效: invalid port number");
}

// Scheme, host, port and path have to agree, while the query is ignored. An empty path equals "/",
// but "/cb/" and "/cb" differ, and "/a/../cb" is resolved before the comparison. A callback with
// user info or a fragment is refused, even an empty fragment as in "auth#".
TEST(CallbackUrl, IsCheckedAgainstTheRedirectUri) {
  struct Case {
    const char* callback;
    const char* expected;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {"kestro-assistant://auth?code=c&state=s", "kestro-assistant://auth", nullptr},
      {"kestro-assistant://auth/?code=c&state=s", "kestro-assistant://auth", nullptr},
      {"kestro-assistant://auth", "kestro-assistant://auth/", nullptr},
      {"KESTRO-ASSISTANT://auth?code=c", "kestro-assistant://auth", nullptr},
      {"kestro-assistant://auth?code=c#frag", "kestro-assistant://auth", kMismatch.data()},
      {"kestro-assistant://auth#", "kestro-assistant://auth", kMismatch.data()},
      {"kestro-assistant://user@auth?code=c", "kestro-assistant://auth", kMismatch.data()},
      {"kestro-assistant://:secret@auth?code=c", "kestro-assistant://auth", kMismatch.data()},
      {"kestro-assistant://other?code=c", "kestro-assistant://auth", kMismatch.data()},
      // The host of the application's own scheme is compared as written.
      {"kestro-assistant://AUTH?code=c", "kestro-assistant://auth", kMismatch.data()},
      {"https://auth?code=c", "kestro-assistant://auth", kMismatch.data()},
      {"kestro-assistant://auth/x?code=c", "kestro-assistant://auth", kMismatch.data()},
      {"kestro-assistant://auth:1?code=c", "kestro-assistant://auth", kMismatch.data()},
      {"kestro-assistant:auth", "kestro-assistant://auth", kMismatch.data()},
      // http and https hosts are lower-cased, and default ports filled in.
      {"https://Example.COM/cb?code=c", "https://example.com/cb", nullptr},
      {"https://example.com:443/cb?code=c", "https://example.com/cb", nullptr},
      {"https://example.com/cb", "https://example.com:443/cb", nullptr},
      {"https://example.com:8443/cb", "https://example.com/cb", kMismatch.data()},
      {"http://example.com:443/cb", "http://example.com/cb", kMismatch.data()},
      {"https://example.com", "https://example.com/", nullptr},
      {"https://example.com/cb/", "https://example.com/cb", kMismatch.data()},
      {"https://example.com/a/../cb", "https://example.com/cb", nullptr},
      // The expected URI's own user info and fragment are not looked at.
      {"https://example.com/cb", "https://u:p@example.com/cb#x", nullptr},
      {"not a url", "kestro-assistant://auth", "授权回调地址无效: relative URL without a base"},
      {"kestro-assistant://auth", "https://", "授权回调地址无效: empty host"},
  };
  for (const auto& c : cases) {
    const auto result = validate_callback_url(c.callback, c.expected);
    if (c.error == nullptr) {
      // The message is evaluated just when the check fails, so error() is not called on a valid
      // result.
      EXPECT_TRUE(result) << c.callback << " vs " << c.expected << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.callback << " vs " << c.expected;
      EXPECT_EQ(result.error(), c.error) << c.callback << " vs " << c.expected;
    }
  }
}

// An `error` parameter wins over a code, and a description replaces it even when empty. Of two
// codes the last counts. Present but empty is not missing: "code=&state=" succeeds. With both
// absent, the code is the one reported.
TEST(CallbackUrl, YieldsCodeAndStateOrThePlatformsError) {
  struct Case {
    const char* callback;
    const char* code;  // nullptr: fails with `error`
    const char* state;
    const char* error;
  };
  // Values are decoded as form data: %2B gives a plus, a bare plus gives a space, and the byte FF,
  // which is not valid UTF-8, turns into the replacement character EF BF BD.
  const Case cases[] = {
      {"kestro-assistant://auth?code=abc&state=xyz", "abc", "xyz", nullptr},
      {"kestro-assistant://auth?code=a%2Bb&state=c+d&extra=1", "a+b", "c d", nullptr},
      {"kestro-assistant://auth?code=first&code=second&state=s", "second", "s", nullptr},
      {"kestro-assistant://auth?code=&state=", "", "", nullptr},
      {"kestro-assistant://auth?code=%E4%B8%AD&state=%FF", "\xE4\xB8\xAD", "\xEF\xBF\xBD", nullptr},
      {"kestro-assistant://auth?error=access_denied&code=abc&state=s", nullptr, nullptr, "access_denied"},
      {"kestro-assistant://auth?error=access_denied&error_description=%E7%94%A8%E6%88%B7%E6%8B%92%E7%BB%9D", nullptr,
       nullptr, "用户拒绝"},
      {"kestro-assistant://auth?error=x&error_description=", nullptr, nullptr, ""},
      {"kestro-assistant://auth?error&code=1&state=2", nullptr, nullptr, ""},
      {"kestro-assistant://auth?code=abc", nullptr, nullptr, "授权回调缺少 state 参数"},
      {"kestro-assistant://auth?state=abc", nullptr, nullptr, "授权回调缺少 code 参数"},
      {"kestro-assistant://auth", nullptr, nullptr, "授权回调缺少 code 参数"},
      {"auth?code=1", nullptr, nullptr, "授权回调地址无效: relative URL without a base"},
  };
  for (const auto& c : cases) {
    const auto payload = parse_auth_callback(c.callback);
    // A null `code` marks a row that must fail; an empty string is an expected value like any
    // other.
    if (c.code != nullptr) {
      ASSERT_TRUE(payload) << c.callback << ": " << payload.error();
      EXPECT_EQ(payload->code, c.code) << c.callback;
      EXPECT_EQ(payload->state, c.state) << c.callback;
    } else {
      ASSERT_FALSE(payload) << c.callback;
      EXPECT_EQ(payload.error(), c.error) << c.callback;
    }
  }
}

}  // namespace
}  // namespace kestro::core
