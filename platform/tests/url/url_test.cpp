#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestro::url {
namespace {

struct HrefCase {
  const char* input;
  const char* href;
};

TEST(UrlParse, SerializesAsBrowsersDo) {
  const HrefCase cases[] = {
      {"https://Example.COM/a/b?x=1#frag", "https://example.com/a/b?x=1#frag"},
      {"HTTP://example.com", "http://example.com/"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:0443/", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com:/x", "http://example.com/x"},
      {"  https://a.b/\t\nc  ", "https://a.b/c"},
      {"https:\\\\a.b\\c\\d", "https://a.b/c/d"},
      {"https:a.b/c", "https://a.b/c"},
      {"https://a.b/x/./y/../z/%2e%2E/w", "https://a.b/x/w"},
      {"https://a.b/..", "https://a.b/"},
      {"https://a.b/a b\"<>`{}?q r'\"#f g`", "https://a.b/a%20b%22%3C%3E%60%7B%7D?q%20r%27%22#f%20g%60"},
      {"https://a.b/\xC3\xA9", "https://a.b/%C3%A9"},
      {"https://user:p%40ss:w@a.b/", "https://user:p%40ss%3Aw@a.b/"},
      {"https://u@v@a.b/", "https://u%40v@a.b/"},
      {"https://:@a.b/", "https://a.b/"},
      {"https://a.b/#", "https://a.b/#"},
      {"https://a.b/?", "https://a.b/?"},
      {"https://A%42.c/", "https://ab.c/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1./", "http://192.168.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"kestro-assistant://auth", "kestro-assistant://auth"},
      {"kestro-assistant://Auth/?code=1#x", "kestro-assistant://Auth/?code=1#x"},
      {"Kestro-Assistant://auth:99/p", "kestro-assistant://auth:99/p"},
      {"foo:///x", "foo:///x"},
      {"foo://", "foo://"},
      {"foo:/a//b", "foo:/a//b"},
      {"foo:/.//b", "foo:/.//b"},
      {"mailto:Someone@Example.com?subject=a b", "mailto:Someone@Example.com?subject=a%20b"},
      {"foo://h\xC3\xA9/", "foo://h%C3%A9/"},
      {"file:///home/x/../y", "file:///home/y"},
      {"file://localhost/etc", "file:///etc"},
      {"file:///C|/x/../..", "file:///C:/"},
      {"ws://a.b:80/", "ws://a.b/"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlParse, ExposesItsParts) {
  const auto url = parse("https://u:pw@Host.example:8443/a/b?c=d#e");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "pw");
  EXPECT_EQ(url->host(), "host.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "c=d");
  EXPECT_EQ(url->fragment(), "e");

  const auto https = parse("https://a.b");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->port(), std::nullopt);
  EXPECT_EQ(https->port_or_default(), 443);
  EXPECT_EQ(https->query(), std::nullopt);
  EXPECT_EQ(https->fragment(), std::nullopt);

  const auto custom = parse("kestro-assistant://auth");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->host(), "auth");
  EXPECT_EQ(custom->path(), "");
  EXPECT_EQ(custom->port_or_default(), std::nullopt);
  EXPECT_FALSE(custom->is_special());

  const auto opaque = parse("mailto:x@y");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host(), std::nullopt);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->path(), "x@y");

  const auto empty_fragment = parse("kestro-assistant://auth#");
  ASSERT_TRUE(empty_fragment);
  EXPECT_EQ(empty_fragment->fragment(), "");
}

TEST(UrlParse, RejectsWhatBrowsersReject) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "relative URL without a base"},
      {"example.com/authorize", "relative URL without a base"},
      {"/authorize", "relative URL without a base"},
      {"1http://a", "relative URL without a base"},
      {"http:", "empty host"},
      {"https://", "empty host"},
      {"https://:443/", "empty host"},
      {"https://user@/x", "empty host"},
      {"foo://:80/", "empty host"},
      {"https://a.b:99999/", "invalid port number"},
      {"https://a.b:12x/", "invalid port number"},
      {"https://a.b:65536/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://a%00b/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"http://b\xC3\xBC"
       "cher.de/",
       "invalid international domain name"},
  };
  for (const auto& [input, error] : cases) {
    const auto url = parse(input);
    ASSERT_FALSE(url) << input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), error) << input;
  }
}

TEST(UrlParse, ReplacesInvalidUtf8) {
  const auto url = parse("https://a.b/\xFF?\xC3");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://a.b/%EF%BF%BD?%EF%BF%BD");
}

TEST(UrlForm, EncodesOnlyTheUnreservedFour) {
  EXPECT_EQ(form_encode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_encode("a b+c"), "a+b%2Bc");
  EXPECT_EQ(form_encode("kestro-assistant://auth"), "kestro-assistant%3A%2F%2Fauth");
  EXPECT_EQ(form_encode("~!'()&=\xE4\xB8\xAD"), "%7E%21%27%28%29%26%3D%E4%B8%AD");
  EXPECT_EQ(form_serialize({{"a", "1"}, {"b c", ""}}), "a=1&b+c=");
}

TEST(UrlComponent, EncodesAllButTheUnreservedOfAComponentAndDecodesEveryEscape) {
  EXPECT_EQ(component_encode("aZ09-_.!~*'()"), "aZ09-_.!~*'()");
  EXPECT_EQ(component_encode("a b+c/=&\xE4\xB8\xAD"), "a%20b%2Bc%2F%3D%26%E4%B8%AD");
  EXPECT_EQ(percent_decode("a%20b%2bc+%zz%4"), "a b+c+%zz%4");
  EXPECT_EQ(percent_decode("%FF"), "\xFF");  // bytes, not text
}

TEST(UrlComponent, KeepsExactlyTheLettersDigitsAndNineMarksOfEveryByte) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const std::string expected = alnum || kKept.find(c) != std::string_view::npos
                                     ? std::string(1, c)
                                     : std::string{'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    EXPECT_EQ(component_encode(std::string(1, c)), expected) << byte;
  }
}

TEST(UrlForm, ParsesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_parse(""), Pairs{});
  EXPECT_EQ(form_parse("a=1&&b=&c&=d"), (Pairs{{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}}));
  EXPECT_EQ(form_parse("a=x%2By+z&b=1=2"), (Pairs{{"a", "x+y z"}, {"b", "1=2"}}));
  EXPECT_EQ(form_parse("a=%zz%4&b=%e4%b8%ad"), (Pairs{{"a", "%zz%4"}, {"b", "\xE4\xB8\xAD"}}));
  EXPECT_EQ(form_parse("a=%FF%C3"), (Pairs{{"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}}));
}

TEST(UrlForm, AppendsPairsToTheQuery) {
  auto plain = parse("https://a.b/authorize");
  ASSERT_TRUE(plain);
  plain->append_query_pairs({{"x", "1 2"}, {"y", "/"}});
  EXPECT_EQ(plain->href(), "https://a.b/authorize?x=1+2&y=%2F");

  auto existing = parse("https://a.b/authorize?lang=zh#top");
  ASSERT_TRUE(existing);
  existing->append_query_pairs({{"x", "1"}});
  EXPECT_EQ(existing->href(), "https://a.b/authorize?lang=zh&x=1#top");

  auto empty = parse("https://a.b/authorize?");
  ASSERT_TRUE(empty);
  empty->append_query_pairs({{"x", "1"}});
  EXPECT_EQ(empty->href(), "https://a.b/authorize?x=1");
}

}  // namespace
}  // namespace kestro::url
