/*
 * Serves the updater's page commands: check, download, install, and the last two in one.
 * on_command moves the call into a task, which works on a State shared with the plugin. check
 * stores an offered release under a numeric id, download turns that id into a stored package file
 * with an id of its own, and install takes both, verifies the package against the configured key
 * and renames it over the program. setup has to run before any command, because it creates the
 * HTTP client and reads the endpoints and key.
 */
#include "platform/desktop/updater/updater_plugin.hpp"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "platform/desktop/updater/install.hpp"
#include "platform/desktop/updater/manifest.hpp"
#include "platform/desktop/updater/minisign.hpp"
#include "platform/desktop/updater/package_file.hpp"
#include "platform/http/http.hpp"

namespace kestro::desktop::updater {
namespace {

using Result = tl::expected<nlohmann::json, std::string>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr std::string_view kNoPublicKey =
    "the updater has no public key configured: the update cannot be verified and was not installed";

bool success(std::uint16_t status) { return status >= 200 && status < 300; }

// A download's progress on the page's channel, at most one Progress message per interval.
class ProgressChannel {
 public:
  // Without a channel the object still counts bytes, but send drops each message.
  ProgressChannel(App& app, std::string window, std::optional<std::uint64_t> channel)
      : app_(&app), window_(std::move(window)), channel_(channel) {}

  void started(std::optional<std::uint64_t> length) {
    // contentLength is null when the length is unknown.
    send({{"event", "Started"}, {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
  }
  void chunk(std::size_t bytes) {
    unsent_ += bytes;
    // Bytes add up between messages. With chunks of 1000 bytes at 30, 70 and 110 ms after
    // construction, the first two only raise unsent_, and the third sends one Progress of 3000.
    if (Clock::now() - last_ >= kProgressInterval) flush();
  }
  void finished() {
    // Sends what the interval held back, so that the chunk lengths add up to the whole package
    // before Finished.
    flush();
    send({{"event", "Finished"}});
  }

 private:
  void flush() {
    if (unsent_ == 0) return;
    send({{"event", "Progress"}, {"data", {{"chunkLength", unsent_}}}});
    unsent_ = 0;
    last_ = Clock::now();
  }
  void send(const nlohmann::json& message) {
    if (channel_) app_->send_callback(window_, *channel_, message.dump());
  }

  App* app_;
  std::string window_;
  std::optional<std::uint64_t> channel_;
  std::size_t unsent_ = 0;
  Clock::time_point last_ = Clock::now();
};

}  // namespace

// Everything the commands need, held by shared_ptr so that a running task keeps it alive after the
// plugin is gone. The mutex guards next_rid and resources; the fields above it are filled by the
// constructor and setup and only read by the commands, without a lock.
struct UpdaterPlugin::State {
  UpdaterOptions options;
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::shared_ptr<http::Client> client;

  std::mutex mutex;
  std::uint64_t next_rid = 1;
  // A release offered by a check, or a downloaded package.
  std::map<std::uint64_t, std::variant<Release, std::shared_ptr<PackageFile>>> resources;

  template <class T>
  std::uint64_t add(T value) {
    std::scoped_lock lock(mutex);
    // Ids start at 1 and are not reused within a run, so an id that was forgotten cannot come to
    // mean another resource.
    const auto rid = next_rid++;
    resources.emplace(rid, std::move(value));
    return rid;
  }
  template <class T>
  tl::expected<T, std::string> find(std::uint64_t rid) {
    std::scoped_lock lock(mutex);
    const auto found = resources.find(rid);
    // An id of the other kind fails like an unknown one: passing a release's id where a package is
    // expected gives this error.
    if (found == resources.end() || !std::holds_alternative<T>(found->second)) {
      return tl::unexpected(fmt::format("the resource {} is not an update of this run", rid));
    }
    // Returns a copy made under the lock, so the caller can go on using it after another task has
    // erased the entry. For a package, the copied shared_ptr also keeps the file in existence.
    return std::get<T>(found->second);
  }
  void forget(std::initializer_list<std::uint64_t> rids) {
    std::scoped_lock lock(mutex);
    // Erasing an id that is no longer there does nothing.
    for (auto rid : rids) resources.erase(rid);
  }
  // Their files go with them (once no install holds one any more).
  void forget_packages() {
    std::scoped_lock lock(mutex);
    std::erase_if(resources,
                  [](const auto& entry) { return std::holds_alternative<std::shared_ptr<PackageFile>>(entry.second); });
  }

  Result check(App& app);
  tl::expected<std::uint64_t, std::string> download(App& app, const Invoke& invoke, std::uint64_t rid,
                                                    std::optional<std::uint64_t> channel);
  tl::expected<void, std::string> install(std::uint64_t update_rid, std::uint64_t bytes_rid);
  tl::expected<void, std::string> install_or_recover(App& app, std::uint64_t update_rid, std::uint64_t bytes_rid);
};

UpdaterPlugin::UpdaterPlugin(UpdaterOptions options) : state_(std::make_shared<State>()) {
  if (options.target.empty()) options.target = current_target();
  if (!options.ca_file) {
    // Consulted only when the options name no file; an unset or empty variable leaves the option
    // empty.
    if (const char* file = std::getenv(kTestCaFileVariable); file != nullptr && *file != '\0') options.ca_file = file;
  }
  if (options.executable.empty()) {
    // On failure the path stays empty rather than stopping construction; download then reports the
    // reason.
    if (const auto& running = running_executable()) options.executable = *running;
  }
  state_->options = std::move(options);
}

UpdaterPlugin::~UpdaterPlugin() = default;

tl::expected<void, std::string> UpdaterPlugin::setup(App& app) {
  const auto& settings = app.plugin_config(name());
  if (settings.is_object()) {
    // Settings of an unexpected type are skipped without an error. With no usable endpoint it is
    // check that fails, and with no key it is install.
    if (const auto endpoints = settings.find("endpoints"); endpoints != settings.end() && endpoints->is_array()) {
      for (const auto& endpoint : *endpoints) {
        if (endpoint.is_string()) state_->endpoints.push_back(endpoint.get<std::string>());
      }
    }
    if (const auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) {
      state_->pubkey = key->get<std::string>();
    }
  }
  http::ClientOptions client;
  client.ca_file = state_->options.ca_file;
  auto built = http::Client::create(std::move(client));
  if (!built) return tl::unexpected(built.error());
  state_->client = std::move(*built);
  // Belongs here, ahead of the first download, because it also deletes package files that carry
  // this process's own id.
  if (!state_->options.executable.empty()) remove_leftover_packages(state_->options.executable);
  return {};
}

void UpdaterPlugin::on_run_event(App& app, const RunEvent& event) {
  (void)app;
  // Also before a restart, which replaces this process without running any destructor.
  if (event.kind == RunEvent::Kind::Exit) state_->forget_packages();
}

Result UpdaterPlugin::State::check(App& app) {
  if (endpoints.empty()) return tl::unexpected(std::string("the updater has no endpoint configured"));
  std::string last_error;
  // The endpoints in turn, until one answers.
  for (const auto& endpoint : endpoints) {
    http::Request request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    request.timeout = options.manifest_timeout;
    // The manifest is held in memory, so its size is limited to 1 MiB.
    request.max_body_bytes = kMaxManifestBytes;
    request.https_only = true;
    auto response = client->send(request, app.worker_stop_token());
    if (!response) {
      last_error = fmt::format("the release manifest could not be fetched: {}", response.error());
      continue;
    }
    // A definite "no update" ends the search with a null result; the remaining endpoints are not
    // asked. The same holds below for a manifest that is not newer.
    if (response->status == 204) return nlohmann::json();  // nothing offered
    if (!success(response->status) || response->body_error) {
      last_error = response->body_error
                       ? fmt::format("the release manifest could not be read: {}", *response->body_error)
                       : fmt::format("the release server answered {}", response->status);
      continue;
    }
    auto release = newer_release(response->body, app.context().version, options.target);
    // An unusable manifest counts like an unreachable endpoint: the next one gets its turn.
    if (!release) {
      last_error = release.error();
      continue;
    }
    if (!*release) return nlohmann::json();
    const auto offered = **release;
    // The release stays here and the page gets its id. The package address and signature are not
    // in the answer, and later commands read them from this entry.
    const auto rid = add(offered);
    return nlohmann::json{{"rid", rid},
                          {"currentVersion", app.context().version},
                          {"version", offered.version},
                          {"date", offered.pub_date ? nlohmann::json(*offered.pub_date) : nlohmann::json()},
                          {"body", offered.notes ? nlohmann::json(*offered.notes) : nlohmann::json()}};
  }
  // When several endpoints failed, only the last one's error is reported.
  return tl::unexpected(last_error);
}

tl::expected<std::uint64_t, std::string> UpdaterPlugin::State::download(App& app, const Invoke& invoke,
                                                                        std::uint64_t rid,
                                                                        std::optional<std::uint64_t> channel) {
  auto release = find<Release>(rid);
  if (!release) return tl::unexpected(release.error());
  http::Request request;
  request.url = release->url;
  request.https_only = true;
  request.connect_timeout = options.manifest_timeout;
  request.idle_timeout = options.download_idle_timeout;
  // The constructor leaves the path empty only when running_executable failed, so there is an
  // error to read here.
  if (options.executable.empty()) return tl::unexpected(running_executable().error());
  auto created = PackageFile::create(options.executable);
  if (!created) return tl::unexpected(fmt::format("the update could not be downloaded: {}", created.error()));
  // Until add stores it, this is the sole owner: each early return below deletes the partial file.
  std::shared_ptr<PackageFile> package = std::move(*created);
  ProgressChannel progress(app, invoke.window_label(), channel);
  bool too_large = false;
  std::optional<std::string> write_error;
  auto head = client->stream(
      request,
      [&](const http::Response& response) {
        // Refuses the body of an error answer, so that it is not written to the package; the
        // status is reported after the stream ends.
        if (!success(response.status)) return false;
        std::optional<std::uint64_t> length;
        if (auto header = response.header("Content-Length")) {
          std::uint64_t value = 0;
          const auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
          // The whole header must be a number. "1000" gives a length, while "1000x" or an
          // overflowing value leaves it unknown and the download goes on.
          if (error == std::errc() && end == header->data() + header->size()) length = value;
        }
        // Refuses an oversized package before any of it is written and before Started is sent.
        if (length && *length > options.max_package_bytes) {
          too_large = true;
          return false;
        }
        progress.started(length);
        return true;
      },
      [&](std::string_view chunk) {
        // The length header may be absent or wrong, so the real size is checked too, before
        // writing. With a limit of 100 and 90 bytes stored, a chunk of 20 is refused and one of 10
        // is accepted.
        if (package->size() + chunk.size() > options.max_package_bytes) {
          too_large = true;
          return false;
        }
        if (auto written = package->append(chunk); !written) {
          write_error = written.error();
          return false;
        }
        progress.chunk(chunk.size());
        return true;
      },
      app.worker_stop_token());
  if (!head) return tl::unexpected(fmt::format("the update could not be downloaded: {}", head.error()));
  if (!success(head->status)) {
    return tl::unexpected(fmt::format("the update could not be downloaded: the server answered {}", head->status));
  }
  // The callbacks can only answer false, so they leave the reason in these two variables. They are
  // tested ahead of body_error so that a stop made here is reported by its own cause.
  if (too_large) return tl::unexpected(std::string("the update could not be downloaded: the package is too large"));
  if (write_error) return tl::unexpected(fmt::format("the update could not be downloaded: {}", *write_error));
  if (head->body_error) return tl::unexpected(fmt::format("the update could not be downloaded: {}", *head->body_error));
  // Reached only by a complete download: a failed one ends without a Finished message, and the
  // page learns of it from the command's error.
  progress.finished();
  return add(std::move(package));
}

tl::expected<void, std::string> UpdaterPlugin::State::install(std::uint64_t update_rid, std::uint64_t bytes_rid) {
  // Both ids are resolved before anything is forgotten, so a call with a wrong id leaves the
  // stored package usable.
  auto release = find<Release>(update_rid);
  if (!release) return tl::unexpected(release.error());
  auto package = find<std::shared_ptr<PackageFile>>(bytes_rid);
  if (!package) return tl::unexpected(package.error());
  // Whatever the outcome, the package is used up: a failed install leaves no file behind.
  forget({bytes_rid});
  // Comes before any parsing, so a missing key gets its own message and nothing is installed
  // unverified.
  if (pubkey.empty()) return tl::unexpected(std::string(kNoPublicKey));
  auto key = parse_public_key(pubkey);
  if (!key) return tl::unexpected(fmt::format("the updater's public key is not valid: {}", key.error()));
  // The signature comes from the release that check stored, not from the page's arguments.
  auto signature = parse_signature(release->signature);
  if (!signature) return tl::unexpected(fmt::format("the update was not installed: {}", signature.error()));
  {
    // The inner block limits the mapping's life: it is released before the file is renamed over
    // the program.
    auto mapped = (*package)->map();
    if (!mapped) return tl::unexpected(fmt::format("the update was not installed: {}", mapped.error()));
    if (auto verified = verify(*key, *signature, (*mapped)->bytes()); !verified) {
      return tl::unexpected(fmt::format("the update was not installed: {}", verified.error()));
    }
  }
  // A failure up to this point keeps the release entry, so the page can download again with the
  // same id. After a success the entry goes as well, and a second install with that id fails.
  if (auto replaced = (*package)->install_over(options.executable); !replaced) return replaced;
  forget({update_rid});
  return {};
}

tl::expected<void, std::string> UpdaterPlugin::State::install_or_recover(App& app, std::uint64_t update_rid,
                                                                         std::uint64_t bytes_rid) {
  auto installed = install(update_rid, bytes_rid);
  // The hook runs for any failed install, a wrong id included, and the caller still gets the
  // original error.
  if (!installed && options.on_install_failed) options.on_install_failed(app);
  return installed;
}

bool UpdaterPlugin::on_command(Invoke& invoke) {
  // Takes what follows the '|': "a|check" gives "check". Without a '|', npos + 1 wraps to 0 and
  // the whole name is used.
  const std::string command = invoke.name().substr(invoke.name().find('|') + 1);
  // Unknown commands must be turned away before the call is moved into the task, while the
  // caller's invoke is still intact.
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install") {
    return false;
  }
  // Taken before the capture below moves from invoke.
  App& app = invoke.app();
  // The work blocks on network and disk, so it runs as a task and on_command returns at once. The
  // task owns the call and answers it exactly once on every path.
  app.spawn([state = state_, command, call = std::move(invoke)]() mutable {
    App& on = call.app();
    if (command == "check") return call.respond(state->check(on));
    if (command == "install") {
      auto update = call.arg<std::uint64_t>("updateRid");
      if (!update) return call.reject(update.error());
      auto bytes = call.arg<std::uint64_t>("bytesRid");
      if (!bytes) return call.reject(bytes.error());
      return call.respond(state->install_or_recover(on, *update, *bytes));
    }
    auto rid = call.arg<std::uint64_t>("rid");
    if (!rid) return call.reject(rid.error());
    // Two layers: the outer one fails on a bad argument, the inner one is empty when the page gave
    // no channel, which is allowed.
    auto channel = call.optional_arg<std::uint64_t>("onEvent");
    if (!channel) return call.reject(channel.error());
    auto downloaded = state->download(on, call, *rid, *channel);
    // For download_and_install a failed download also ends here, with the download's error.
    // Otherwise the new package id is not sent to the page but goes straight to the install,
    // together with the release id.
    if (command == "download" || !downloaded) return call.respond(downloaded);
    call.respond(state->install_or_recover(on, *rid, *downloaded));
  });
  return true;
}

}  // namespace kestro::desktop::updater
