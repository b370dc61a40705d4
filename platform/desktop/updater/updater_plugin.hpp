#pragma once
// The framework's self-updater, the plug-in "updater". Its settings (the context's plugin_settings
// "updater"): "endpoints", a list of https addresses of the release manifest, and "pubkey", the
// minisign public key every package must be signed with (empty: nothing can be installed).
//
// Commands, each answered from a worker thread:
//   check {}                        -> null, or {rid, currentVersion, version, date, body} of a newer release
//   download {rid, onEvent}         -> the package's resource id; progress goes to the channel onEvent:
//                                      {"event":"Started","data":{"contentLength":n|null}},
//                                      {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}
//   install {updateRid, bytesRid}   -> null once the program has been replaced
//   download_and_install {rid, onEvent}
// Manifest and package travel over https only. The package is downloaded into a file beside the
// installed program (package_file.hpp), which install renames over the program only once the
// signature and its trusted comment verified over it. A package is used once: after an install that
// failed, at exit and before a restart its file is gone; a file of a process that was killed is
// removed at the next start.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/app.hpp"

namespace kestro::desktop::updater {

// Names a PEM file of the certificate authorities the updater trusts instead of the system's. Only
// tests set it, for a loopback release server with a certificate of their own.
inline constexpr const char* kTestCaFileVariable = "KESTRO_UPDATER_TEST_CA_FILE";

struct UpdaterOptions {
  // The program install replaces; empty: the running executable.
  std::filesystem::path executable;
  // Runs (on the install's worker thread) after an install that failed, before the call is answered,
  // so the application can take back what it gave up to let the new program start.
  std::function<void(App&)> on_install_failed;
  // Empty: the system's roots, unless kTestCaFileVariable names a file.
  std::optional<std::string> ca_file;
  std::string target;  // the manifest's platform key; empty: this build's
  std::size_t max_package_bytes = std::size_t{512} * 1024 * 1024;
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  // A download ends when no byte arrives for this long.
  std::chrono::milliseconds download_idle_timeout{std::chrono::seconds(60)};
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options = {});
  ~UpdaterPlugin() override;

  std::string name() const override { return "updater"; }
  tl::expected<void, std::string> setup(App& app) override;
  bool on_command(Invoke& invoke) override;
  void on_run_event(App& app, const RunEvent& event) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestro::desktop::updater
