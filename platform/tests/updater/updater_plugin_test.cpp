/*
 * Runs the updater plugin inside a headless application against a loopback HTTPS server, and
 * judges it by its answers and by the files on disk. A check returns a resource id for the
 * release, a download returns a second one for the package, and an install takes both;
 * download_and_install needs just the first. The fixture prepares an old program and a default
 * release, then a test adjusts routes or the size cap and starts the application. The cap must be
 * set before the start, while routes can change at any time.
 */
#include "platform/desktop/updater/updater_plugin.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/desktop/headless/headless_app.hpp"
#include "platform/desktop/updater/manifest.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::desktop::updater {
namespace {

using headless::Answer;
using headless::HeadlessApp;
using testing::base64;
using testing::fixture;
using testing::fixture_path;
using ::testing::HasSubstr;
using testing::HttpsServer;
using testing::Route;

// What stands in the program file before an update; comparing with it shows whether anything was
// written.
constexpr std::string_view kOldProgram = "#!/bin/sh\necho old program\n";

// Changes one bit and keeps the length, so the size cannot give the change away.
std::string flipped(std::string bytes, std::size_t at) {
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
  return bytes;
}

// Uses current_target() as the platform, so the manifest fits whichever machine runs the test. The
// signature goes in as given; callers encode it first.
std::string manifest_json(std::string_view version, const std::string& url, const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"pub_date", "2025-01-01T00:00:00Z"},
                        {"platforms", {{current_target(), {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

class UpdaterPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program gets a directory of its own, so a test can count what an update leaves beside
    // it.
    program_ = home_.path() / "opt" / "app";
    kestro::testing::write_bytes(program_, std::string(kOldProgram), 0755);
    // The default release is newer than the 1.1.0 that start() gives the application.
    serve("1.2.0", fixture("package.bin"), fixture("package.bin.minisig"));
  }

  // The release server offers `version` with this package and signature file.
  void serve(std::string_view version, std::string package, const std::string& signature, bool without_length = false) {
    // Both routes are replaced on each call, and the package address is the same for every
    // version. An application that is already running sees the new release at its next check.
    server_.route("/latest.json", Route{200, manifest_json(version, server_.url("/app-1.2.0"), base64(signature))});
    server_.route("/app-1.2.0", Route{200, std::move(package), "", without_length});
  }

  // Each call builds a new application, and assigning it to app_ destroys the one before. Tests
  // with a table call it once per case while the server, the program file and the failure count
  // carry over.
  void start(nlohmann::json settings, bool trust_loopback = true) {
    Context context;
    context.product_name = "Test";
    context.version = "1.1.0";
    context.identifier = "org.example.updater";
    context.windows.push_back(WindowSettings{"main", "index.html", "Test", 800, 600, true, false});
    context.plugin_settings = {{"updater", std::move(settings)}};
    // Permission is granted command by command, for the window named main.
    for (const char* command : {"check", "download", "install", "download_and_install"}) {
      context.permissions.allowed[std::string("plugin:updater|") + command] = {CommandGrant{true, {"main"}}};
    }
    UpdaterOptions options;
    // Points the updater at the file in the temporary home, so an install replaces that and not
    // the test binary.
    options.executable = program_;
    // The loopback certificate is not among the system's trusted ones, so without this the
    // connection to the test server fails.
    if (trust_loopback) options.ca_file = fixture_path("loopback.crt").string();
    options.on_install_failed = [this](App&) { ++failed_installs_; };
    options.max_package_bytes = max_package_bytes_;
    AppBuilder builder;
    builder.plugin(std::make_unique<UpdaterPlugin>(std::move(options)));
    app_ = HeadlessApp::build(std::move(builder), std::move(context));
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // goes on.
    ASSERT_TRUE(app_->start_app());
  }

  void start_configured() {
    start({{"endpoints", {server_.url("/latest.json")}}, {"pubkey", base64(fixture("test.pub"))}});
  }

  // Sends a plugin command and waits for its answer; more than 20 seconds counts as a failure. A
  // refused command comes back as an answer with ok false and the error text in payload, so tests
  // can examine it.
  Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = app_->invoke("plugin:updater|" + name, std::move(args));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return answer.get();
  }

  // check, then download: the two resource ids.
  std::pair<std::uint64_t, std::uint64_t> check_and_download() {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    auto checked = call("check");
    EXPECT_TRUE(checked.ok) << checked.payload;
    const auto rid = checked.value().at("rid").get<std::uint64_t>();
    // 77 is an arbitrary callback id; the progress messages are addressed to it.
    auto downloaded = call("download", {{"rid", rid}, {"onEvent", 77}});
    EXPECT_TRUE(downloaded.ok) << downloaded.payload;
    return {rid, downloaded.value().get<std::uint64_t>()};
  }

  Answer install(std::pair<std::uint64_t, std::uint64_t> rids) {
    return call("install", {{"updateRid", rids.first}, {"bytesRid", rids.second}});
  }

  std::string program() const { return kestro::testing::read_bytes(program_); }

  // The files beside the program, but the program.
  std::vector<std::filesystem::path> beside() const {
    // A directory is listed in no particular order, so the paths are sorted to let tests compare
    // them by position.
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(program_.parent_path())) {
      if (entry.path() != program_) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Members are destroyed in reverse order, so app_ must stay last: it goes while the server, the
  // files and the counter its callback writes to still exist.
  kestro::testing::TempHome home_;
  HttpsServer server_;
  std::filesystem::path program_;
  int failed_installs_ = 0;
  // Starts as the plugin's own default, so only tests that are about the cap depart from it.
  std::size_t max_package_bytes_ = UpdaterOptions{}.max_package_bytes;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(UpdaterPluginTest, ChecksDownloadsVerifiesAndReplacesTheProgram) {
  start_configured();
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.payload;
  EXPECT_EQ(checked.value().at("version"), "1.2.0");
  EXPECT_EQ(checked.value().at("currentVersion"), "1.1.0");
  EXPECT_EQ(checked.value().at("date"), "2025-01-01T00:00:00Z");
  const auto rid = checked.value().at("rid").get<std::uint64_t>();

  auto downloaded = call("download", {{"rid", rid}, {"onEvent", 77}});
  ASSERT_TRUE(downloaded.ok) << downloaded.payload;
  const auto package = fixture("package.bin");
  std::vector<std::string> progress;
  for (const auto& line : app_->timeline()) {
    // The timeline holds the scripts sent to the window, among other things; those calling
    // callback 77 are the download's progress messages.
    if (line.find("__callback(77,") != std::string::npos) progress.push_back(line);
  }
  // Started and Finished at least; how many messages come between them depends on how the data
  // arrives.
  ASSERT_GE(progress.size(), 2u);
  // The message's JSON travels as a string literal in the script, its quotes escaped.
  EXPECT_THAT(progress.front(), HasSubstr(R"(\"contentLength\":)" + std::to_string(package.size())));
  EXPECT_THAT(progress.front(), HasSubstr(R"(\"event\":\"Started\")"));
  EXPECT_THAT(progress.back(), HasSubstr(R"(\"event\":\"Finished\")"));
  EXPECT_EQ(program(), kOldProgram) << "nothing is written before install";

  auto installed = install({rid, downloaded.value().get<std::uint64_t>()});
  ASSERT_TRUE(installed.ok) << installed.payload;
  EXPECT_EQ(program(), package);
  // The downloaded file is not executable, so this mode has to come from the program it replaced.
  EXPECT_EQ(kestro::testing::file_mode(program_), 0755);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_.parent_path()), {}), 1) << "no temporary left";
  EXPECT_EQ(failed_installs_, 0);
  // The resources went with the install.
  EXPECT_FALSE(install({rid, downloaded.value().get<std::uint64_t>()}).ok);
}

TEST_F(UpdaterPluginTest, DownloadAndInstallInOneCall) {
  start_configured();
  auto checked = call("check");
  ASSERT_TRUE(checked.ok);
  // No onEvent is passed: this command works without a progress callback.
  auto done = call("download_and_install", {{"rid", checked.value().at("rid")}});
  ASSERT_TRUE(done.ok) << done.payload;
  EXPECT_EQ(program(), fixture("package.bin"));
}

TEST_F(UpdaterPluginTest, RefusedInstallsLeaveTheProgramAsItWas) {
  const auto package = fixture("package.bin");
  const auto signature = fixture("package.bin.minisig");
  auto edited = signature;
  // Both names are 16 characters long, so only the trusted comment's text changes and the rest of
  // the file keeps its place.
  edited.replace(edited.find("file:package.bin"), 16, "file:another.bin");
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    bool keyed;
    const char* error;
  };
  // Each case is wrong in one respect only, so the error shows which check refused it.
  const Case cases[] = {
      {"tampered package", flipped(package, package.size() / 2), signature, true, "signature does not verify"},
      {"signed by another key", package, fixture("package.bin.other.minisig"), true, "another key"},
      {"edited trusted comment", package, edited, true, "trusted comment does not verify"},
      {"garbage signature", package, "garbage", true, "not in the minisign format"},
      {"no public key configured", package, signature, false, "no public key configured"},
  };
  int expected_failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("1.2.0", c.package, c.signature);
    nlohmann::json settings = {{"endpoints", {server_.url("/latest.json")}}};
    settings["pubkey"] = c.keyed ? base64(fixture("test.pub")) : "";
    start(settings);
    // Check and download succeed in every case here; the signature is judged at install, and that
    // is where the refusal must come.
    auto installed = install(check_and_download());
    ASSERT_FALSE(installed.ok);
    EXPECT_THAT(installed.payload, HasSubstr(c.error));
    EXPECT_EQ(program(), kOldProgram);
    // The count belongs to the fixture and is not reset by start(), so the expected number grows
    // by one with each case.
    EXPECT_EQ(failed_installs_, ++expected_failures) << "the application takes back what it gave up";
    // One entry means that just the program is left: a refused package must not stay beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_.parent_path()), {}), 1);
  }
}

TEST_F(UpdaterPluginTest, ADownloadedPackageWaitsInAFileBesideTheProgramUntilItIsUsed) {
  const auto package = fixture("package.bin");
  start_configured();
  const auto rids = check_and_download();
  auto files = beside();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0].filename().string(), ::testing::StartsWith(".app.update-"));
  EXPECT_EQ(kestro::testing::read_bytes(files[0]), package);
  // Readable and writable by the owner only, and not executable while it waits.
  EXPECT_EQ(kestro::testing::file_mode(files[0]), 0600);
  EXPECT_EQ(program(), kOldProgram);
  ASSERT_TRUE(install(rids).ok);
  EXPECT_EQ(program(), package);
  EXPECT_TRUE(beside().empty());

  // One that is never installed goes at exit (and so before a restart).
  check_and_download();
  // The first package was used up by the install, so the one file here is from the second
  // download.
  EXPECT_EQ(beside().size(), 1u);
  // Exit is requested before the loop runs, so run() handles it and returns. The package must be
  // gone by then, while app_ still exists, and not just when the fixture is torn down.
  app_->exit(0);
  app_->run();
  EXPECT_TRUE(beside().empty());
}

TEST_F(UpdaterPluginTest, PackagesLeftByProcessesThatEndedAreRemovedAtStart) {
  // Yields the id of a process that is certain to have ended. The child leaves through _exit,
  // which skips the test's own cleanup, and waiting for it matters because an ended child keeps
  // its id in use until it is collected.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const auto dir = program_.parent_path();
  const auto left = [&](std::string name) {
    kestro::testing::write_bytes(dir / name, "package");
    return dir / name;
  };
  // The second number in the name is the id of the process that downloaded the package; it decides
  // whether the file is still wanted.
  const auto of_ended = left(".app.update-3." + std::to_string(ended) + ".tmp");
  // The application has not started yet, so a file with this process's id can only be from before
  // a restart that kept the id.
  const auto of_this_before_restart = left(".app.update-1." + std::to_string(::getpid()) + ".tmp");
  // The parent process is still running and could yet install its package, so this file must stay.
  const auto of_running = left(".app.update-2." + std::to_string(::getppid()) + ".tmp");
  // Lacks the leading dot and the update part, so it must stay although its process has ended.
  const auto not_a_package = left("app." + std::to_string(ended) + ".tmp");
  // Has the right form but belongs to a program called other, which cleans up for itself.
  const auto of_another_program = left(".other.update-1." + std::to_string(ended) + ".tmp");
  start_configured();
  // In sorted order: a dot comes before letters, so ".app" and ".other" precede "app".
  EXPECT_THAT(beside(), ::testing::ElementsAre(of_running, of_another_program, not_a_package));
}

TEST_F(UpdaterPluginTest, PackagesWithOrWithoutALengthInBothSignatureFormsAndTheCap) {
  const auto package = fixture("package.bin");
  struct Case {
    const char* name;
    const char* signature;
    bool without_length;
    std::size_t cap;
    const char* error;  // of the download; none: installed
  };
  // The cap is inclusive: a package of exactly that size is installed, and one byte less refuses
  // it. Without a length the size shows only as data arrives, so the cap has to hold during the
  // transfer as well.
  const Case cases[] = {
      {"prehashed, with a length", "package.bin.minisig", false, package.size(), nullptr},
      {"legacy, without a length", "package.bin.legacy.minisig", true, package.size(), nullptr},
      {"over the cap, with a length", "package.bin.minisig", false, package.size() - 1, "too large"},
      {"over the cap, without a length", "package.bin.minisig", true, package.size() - 1, "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have installed the package, so the old program is put back.
    kestro::testing::write_bytes(program_, std::string(kOldProgram), 0755);
    serve("1.2.0", package, fixture(c.signature), c.without_length);
    // Set before the start, which copies it into the plugin's options.
    max_package_bytes_ = c.cap;
    start_configured();
    auto checked = call("check");
    ASSERT_TRUE(checked.ok) << checked.payload;
    auto done = call("download_and_install", {{"rid", checked.value().at("rid")}});
    if (c.error == nullptr) {
      EXPECT_TRUE(done.ok) << done.payload;
      EXPECT_EQ(program(), package);
    } else {
      EXPECT_FALSE(done.ok);
      EXPECT_THAT(done.payload, HasSubstr(c.error));
      EXPECT_EQ(program(), kOldProgram);
    }
    // Holds for refused downloads too: what had arrived before the cap was passed must be removed.
    EXPECT_TRUE(beside().empty());
  }
}

TEST_F(UpdaterPluginTest, ChecksOfferOnlyNewerReleasesOverHttps) {
  struct Case {
    const char* name;
    std::string endpoint;
    Route route;
    std::string result;  // the answer's JSON, or a part of the error text
    bool ok;
  };
  const auto signature = base64(fixture("package.bin.minisig"));
  // A check with nothing to offer is a success whose payload is null, and status 204 counts as
  // that. The http cases are refused for their scheme, both in a package address and in a redirect
  // from an https endpoint.
  const Case cases[] = {
      {"same version", "/latest.json", Route{200, manifest_json("1.1.0", server_.url("/p"), signature)}, "null", true},
      {"older version", "/latest.json", Route{200, manifest_json("1.0.0", server_.url("/p"), signature)}, "null", true},
      {"nothing published", "/latest.json", Route{204, ""}, "null", true},
      {"server error", "/latest.json", Route{500, "oops"}, "answered 500", false},
      {"package over http", "/latest.json", Route{200, manifest_json("1.2.0", "http://127.0.0.1:1/p", signature)},
       "not https", false},
      {"redirect to http", "/moved.json", Route{302, "", "http://127.0.0.1:1/latest.json"}, "not https", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Most cases share one path, so each replaces the route of the case before.
    server_.route(c.endpoint, c.route);
    start({{"endpoints", {server_.url(c.endpoint)}}, {"pubkey", base64(fixture("test.pub"))}});
    auto checked = call("check");
    ASSERT_EQ(checked.ok, c.ok) << checked.payload;
    if (c.ok) {
      EXPECT_EQ(checked.payload, c.result);
    } else {
      EXPECT_THAT(checked.payload, HasSubstr(c.result));
    }
  }
  // The configured endpoint itself must be https as well.
  start({{"endpoints", {"http://127.0.0.1:1/latest.json"}}, {"pubkey", ""}});
  EXPECT_THAT(call("check").payload, HasSubstr("not https"));
}

TEST_F(UpdaterPluginTest, TheLoopbackCertificateIsTrustedOnlyWhenTheTestNamesIt) {
  // Were the variable already set, the first half of the test would trust the certificate and
  // prove nothing.
  ASSERT_EQ(std::getenv(kTestCaFileVariable), nullptr);
  start({{"endpoints", {server_.url("/latest.json")}}, {"pubkey", base64(fixture("test.pub"))}}, false);
  auto checked = call("check");
  EXPECT_FALSE(checked.ok) << checked.payload;
  // The TLS handshake fails before any request is sent, so the handler never runs.
  EXPECT_EQ(server_.hits("/latest.json"), 0);

  ::setenv(kTestCaFileVariable, fixture_path("loopback.crt").c_str(), 1);
  // The variable exists only around this call. The check that follows succeeds without it, so it
  // must be read while the application is built and started, not at each connection.
  start({{"endpoints", {server_.url("/latest.json")}}, {"pubkey", base64(fixture("test.pub"))}}, false);
  ::unsetenv(kTestCaFileVariable);
  checked = call("check");
  EXPECT_TRUE(checked.ok) << checked.payload;
}

TEST_F(UpdaterPluginTest, APackageRedirectedToHttpIsNotDownloaded) {
  // The package address itself is https, so the check accepts it; the redirect comes to light only
  // during the download. The signature text is never reached, so it need not be a real one.
  server_.route("/latest.json", Route{200, manifest_json("1.2.0", server_.url("/moved"), "c2ln")});
  server_.route("/moved", Route{302, "", "http://127.0.0.1:1/app"});
  start_configured();
  auto checked = call("check");
  ASSERT_TRUE(checked.ok);
  auto downloaded = call("download", {{"rid", checked.value().at("rid")}});
  ASSERT_FALSE(downloaded.ok);
  EXPECT_THAT(downloaded.payload, HasSubstr("not https"));
}

}  // namespace
}  // namespace kestro::desktop::updater
