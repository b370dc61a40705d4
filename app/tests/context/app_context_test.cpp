/*
 * Checks the values built into the application context and then drives the headless framework with
 * that same context. The first tests read the configuration, the updater key and the version
 * parser directly. The last one converts the context for the framework, starts an app and calls
 * commands by name, so a value that is right in the configuration but lost in the conversion shows
 * up there.
 */
#include "app/context/app_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/headless/headless_app.hpp"
#include "platform/desktop/updater/minisign.hpp"

namespace kestro::app {
namespace {

// Wraps the real embedded page in the shared table that build_app_context takes; the tests here
// need no page of their own.
std::shared_ptr<const EmbeddedAssetTable> page() {
  return std::make_shared<const EmbeddedAssetTable>(embedded_page_assets());
}

TEST(AppContext, FixedConfiguration) {
  auto built = build_app_context(page());
  ASSERT_TRUE(built) << built.error();
  const auto& context = *built;
  EXPECT_EQ(context.config.product_name, "岚序助手");
  EXPECT_EQ(context.config.version, "1.1.0");
  EXPECT_EQ(context.config.identifier, "zedera.kestro.assistant");
  // The package version holds numbers split out of the text 1.1.0, so a version bump has to change
  // the text above and these three together.
  EXPECT_EQ(context.package.version.major, 1u);
  EXPECT_EQ(context.package.version.minor, 1u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_EQ(context.package.description, "岚序助手桌面客户端");

  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& window = context.config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "岚序助手");
  EXPECT_EQ(window.width, 960);
  EXPECT_EQ(window.height, 640);
  // Created at start but not shown. FrameworkServesTheContext checks the same thing on the running
  // headless app.
  EXPECT_TRUE(window.create);
  EXPECT_FALSE(window.visible);

  EXPECT_EQ(context.config.plugins["deep-link"]["desktop"]["schemes"], nlohmann::json::array({"kestro-assistant"}));
  const auto endpoint = context.config.plugins["updater"]["endpoints"][0].get<std::string>();
  // Only the scheme and the end of the path are fixed here; the host is left open.
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/releases/kestro-assistant/stable/latest.json")) << endpoint;
  EXPECT_FALSE(context.config.security.csp);
  EXPECT_FALSE(context.config.security.asset_protocol_enabled);

  // 256 * 256 pixels * 4 bytes = 262,144, so with the width below the icon must be 256 high too.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 262144u);
  EXPECT_EQ(context.default_window_icon.width, 256);
  EXPECT_EQ(context.permissions.allowed.size(), 130u);
}

TEST(AppContext, TheUpdaterKeyIsEmptyOrAMinisignKey) {
  // The release process sets the key; a build without one installs nothing, and a malformed one is
  // caught here rather than by the first update.
  const auto key = app_config().plugins["updater"]["pubkey"].get<std::string>();
  // An empty key passes without being parsed; anything else must parse.
  if (key.empty()) return;
  auto parsed = desktop::updater::parse_public_key(key);
  EXPECT_TRUE(parsed) << parsed.error();
}

TEST(AppContext, SemanticVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Exactly three numeric parts pass. A lone 0 is valid but a leading zero, as in 01, is not; a
  // missing or empty part, a pre-release suffix, letters and empty text are refused as well.
  for (const auto& c :
       {Case{"1.1.0", true}, Case{"0.0.0", true}, Case{"10.20.30", true}, Case{"1.1", false}, Case{"1.1.0-beta", false},
        Case{"01.1.0", false}, Case{"1..0", false}, Case{"", false}, Case{"a.b.c", false}}) {
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
  }
}

// The framework driven with this application's context: the version, the title and the refusals.
TEST(AppContext, FrameworkServesTheContext) {
  auto built = build_app_context(page());
  ASSERT_TRUE(built);
  // The variable shares its name with the namespace. The desktop:: uses below still work, because
  // a name before :: is looked up among namespaces and types, not variables.
  auto desktop = desktop_context(*built);
  EXPECT_THAT(std::string(desktop.bridge_script), ::testing::HasSubstr("__kestroInstallBridge"));
  // The builder is left empty, so no application command handler is attached; what answers below
  // comes from the framework and the context.
  auto app = desktop::headless::HeadlessApp::build(desktop::AppBuilder{}, std::move(desktop));
  ASSERT_TRUE(app->start_app());
  EXPECT_FALSE(app->fake_window("main")->visible);

  const auto version = app->invoke("plugin:app|version").get();
  // The payload is JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(version.payload, "\"1.1.0\"");
  const auto title = app->invoke("plugin:window|set_title", {{"label", "main"}, {"value", "岚序助手 v1.1.0"}}).get();
  EXPECT_TRUE(title.ok) << title.payload;
  EXPECT_EQ(app->fake_window("main")->title, "岚序助手 v1.1.0");
  // Two different refusals: maximize is a framework command outside the permission list, while
  // write_app_log has no handler in this app and is reported as not found.
  EXPECT_EQ(app->invoke("plugin:window|maximize", {{"label", "main"}}).get().payload,
            "Command plugin:window|maximize not allowed by ACL");
  EXPECT_EQ(app->invoke("write_app_log").get().payload, "Command write_app_log not found");
}

}  // namespace
}  // namespace kestro::app
