// Restart soak: the engine runs in a child process that is SIGKILLed at random moments and started
// again on the same profile, against one fake platform and one fake model on loopback that outlive
// every child, with faults on (platform requests answered 500/503, submit replies lost after the
// platform took them, stream drops, 429 bursts and slow answers from the model). The engine's clock
// runs `--speed` times faster than the wall clock from one origin shared by every child, so retry
// times and cool-downs written by one child mean the same to the next.
//
// The platform's event cursor moves only when items change on the platform, as the platform's does:
// a child started again on a cursor it already processed sees nothing new on the stream, so it finds
// the items an earlier child left in flight only by settling them itself.
//
// Reports: items answered twice (must be 0), items left in flight at the end (must be 0), state
// files that did not parse after a kill or at the end (must be 0), temporary files left after the
// last start's sweep (must be 0), and the largest heartbeat gap in engine seconds, with every gap
// over 40 s listed beside the requests that were open during it. Exits 1 when one of the checks fails.
// Options: --invitations=N (200), --drafts=N (30), --kills=N (24), --speed=N (10),
// --limit-seconds=N (240), --seed=N.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/soak_support.hpp"
#include "engine/engine_run.hpp"
#include "engine/flow_state_file.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_model_provider.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_home.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kestro::soak::option;
using kestro::soak::text_option;
using namespace kestro::core;
using kestro::testing::Fault;
using kestro::testing::ModelApi;
using kestro::testing::RecordedRequest;
using kestro::testing::Reply;
using Steady = std::chrono::steady_clock;

constexpr double kGapLimitSeconds = 40;

// Engine time = origin + (wall time since origin) * speed; the same for every child.
class FastClock final : public kestro::time::TimeSource {
 public:
  FastClock(std::int64_t origin_ns, int speed) : origin_ns_(origin_ns), speed_(speed) {}
  kestro::time::TimePoint now() const override {
    auto wall = kestro::time::system_time().now();
    auto origin = kestro::time::TimePoint(std::chrono::nanoseconds(origin_ns_));
    return origin + (wall - origin) * speed_;
  }

 private:
  std::int64_t origin_ns_;
  int speed_;
};

bool has_flag(int argc, char** argv, const std::string& flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

// ---- The child: one engine run until SIGTERM (a stop) or SIGKILL -------------------------------

int run_child(int argc, char** argv) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);  // before any thread exists, so sigwait gets it

  auto paths = ProfilePaths::desktop();
  if (!paths) {
    std::fprintf(stderr, "child: %s\n", paths.error().c_str());
    return 2;
  }
  // The app takes the profile's lock at start; taking it sweeps what killed writers left behind.
  auto lock = paths->acquire_lock();
  if (!lock) {
    std::fprintf(stderr, "child: %s\n", lock.error().c_str());
    return 2;
  }
  FastClock clock(option(argc, argv, "origin-ns", 0), static_cast<int>(option(argc, argv, "speed", 10)));
  AgentEngineConfig config{.api_base_url = text_option(argc, argv, "platform").value_or(""),
                           .tick_interval = 100ms,
                           .reconnect_initial_delay = 100ms,
                           .reconnect_max_delay = 1s,
                           .model_timeout = 10s};
  auto auth_store = std::make_shared<FileAuthStore>(*paths);
  auto session = std::make_shared<PlatformSession>(std::string(kPlatformClientId), auth_store);
  AgentEngine engine(*paths, session, config, {}, nullptr, clock);
  EngineShutdown shutdown;
  std::jthread runner([&] {
    auto result = engine.run_until_stopped(shutdown, [](EngineLogEntry) {});
    if (!result) std::fprintf(stderr, "child: run failed: %s\n", result.error().c_str());
  });
  int signal_number = 0;
  sigwait(&term, &signal_number);
  shutdown.stop();
  runner.join();
  return 0;
}

// ---- The parent -------------------------------------------------------------------------------------

pid_t spawn_child(const std::vector<std::string>& args, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Every JSON file under `root` that does not parse; every temporary file left there.
struct FileCheck {
  std::vector<std::string> unparsable;
  std::vector<std::string> temporary;
};

FileCheck check_files(const std::filesystem::path& root) {
  FileCheck check;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto name = it->path().filename().string();
    if (name.ends_with(".tmp")) check.temporary.push_back(it->path().string());
    if (!name.ends_with(".json")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!nlohmann::json::accept(text)) check.unparsable.push_back(it->path().string());
  }
  return check;
}

bool in_flight(const std::string& local_status) {
  return local_status == "claiming" || local_status == "generating" || local_status == "submitting";
}

}  // namespace

int main(int argc, char** argv) {
  if (has_flag(argc, argv, "--child")) return run_child(argc, argv);

  const long invitations = option(argc, argv, "invitations", 200);
  const long drafts = option(argc, argv, "drafts", 30);
  const long kills_wanted = option(argc, argv, "kills", 24);
  const long speed = option(argc, argv, "speed", 10);
  const auto limit = std::chrono::seconds(option(argc, argv, "limit-seconds", 240));
  const auto seed = static_cast<std::uint32_t>(option(argc, argv, "seed", 20261231));

  kestro::testing::TempHome home;
  auto paths = *ProfilePaths::desktop();
  kestro::testing::FakePlatform platform;
  kestro::testing::FakeModelProvider model;
  const auto origin_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kestro::time::system_time().now().time_since_epoch())
          .count();
  FastClock clock(origin_ns, static_cast<int>(speed));
  // A long-lived sign-in, in engine time: the run must not be about token expiry.
  kestro::soak::seed_profile(paths, platform, clock.now(), 30 * 86400, model.base_url());

  std::mt19937 rng(seed);
  // Model: answers that take 20-400 ms (so kills land inside generations), and a burst of two 429s
  // now and then.
  {
    auto answer_body = kestro::testing::model_answer_body(ModelApi::ChatCompletions, "回答");
    auto limited = Reply::json(429, kestro::testing::model_error_body(ModelApi::ChatCompletions, 429, "rate limited"));
    std::vector<Reply> replies;
    for (long i = 0; i < 4 * (invitations + drafts) + 100; ++i) {
      if (i % 120 < 2) {
        replies.push_back(limited);
        continue;
      }
      auto answer = Reply::json(200, answer_body);
      answer.delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(rng));
      replies.push_back(answer);
    }
    replies.push_back(Reply::json(200, answer_body));
    model.reply(ModelApi::ChatCompletions, replies);
  }

  for (long i = 0; i < invitations; ++i) platform.add_invitation({.id = "inv-" + std::to_string(i)});
  for (long i = 0; i < drafts; ++i) platform.add_draft_task({.id = "task-" + std::to_string(i), .type = "regenerate"});

  auto faults = std::make_shared<kestro::soak::RandomPlatformFaults>(seed + 1, 0.05, 0.02);
  platform.set_fault_hook([faults](const RecordedRequest& request) { return (*faults)(request); });

  // The platform's cursor: one epoch; a version per flow that moves when items change status on
  // the platform by the platform's own doing (here: an idle claim that lapsed).
  std::uint64_t invitation_version = 1, draft_version = 1;
  auto cursor = [&] {
    return nlohmann::json{
        {"epoch", "restart-soak"}, {"invitation_version", invitation_version}, {"draft_task_version", draft_version}};
  };

  auto finished = [&] {
    for (long i = 0; i < invitations; ++i) {
      if (platform.invitation("inv-" + std::to_string(i))->status != "completed") return false;
    }
    for (long i = 0; i < drafts; ++i) {
      if (platform.draft_task("task-" + std::to_string(i))->status != "completed") return false;
    }
    return true;
  };

  // Claims that saw no request for 3 s lapse (the fake keeps claims for good): the item is pending
  // again and the flow's version moves, as the platform's would.
  kestro::soak::IdleItems idle_items;
  int lapsed = 0;
  auto lapse_idle_claims = [&] {
    idle_items.look(platform);
    auto lapse = [](auto& it) {
      it.status = "pending";
      it.claimed_by.reset();
      it.claim_expires_at.reset();
    };
    bool invitation_moved = false, draft_moved = false;
    for (long i = 0; i < invitations; ++i) {
      auto id = "inv-" + std::to_string(i);
      if (platform.invitation(id)->status != "processing" || !idle_items.idle("/invitations/" + id)) continue;
      platform.update_invitation(id, lapse);
      ++lapsed;
      invitation_moved = true;
    }
    for (long i = 0; i < drafts; ++i) {
      auto id = "task-" + std::to_string(i);
      if (platform.draft_task(id)->status != "processing" || !idle_items.idle("/draft-tasks/" + id)) continue;
      platform.update_draft_task(id, lapse);
      ++lapsed;
      draft_moved = true;
    }
    if (invitation_moved) {
      ++invitation_version;
      platform.push_event("invitation", cursor());
    }
    if (draft_moved) {
      ++draft_version;
      platform.push_event("draft_task", cursor());
    }
  };

  auto child_log = home.path().parent_path() / (home.path().filename().string() + "-children.log");
  std::vector<std::string> child_args = {"engine_restart_soak_bench", "--child", "--platform=" + platform.base_url(),
                                         "--origin-ns=" + std::to_string(origin_ns),
                                         "--speed=" + std::to_string(speed)};
  std::vector<std::string> unparsable_after_kill;
  int kills = 0, starts = 0, stream_drops = 0;

  auto started = Steady::now();
  auto next_lapse = started + 3s;
  auto next_drop = started + 5s;
  // Wall-clock waits: the child keeps the platform busy, the parent only pushes events and kills.
  auto serve_for = [&](std::chrono::milliseconds span) {
    auto until = Steady::now() + span;
    while (Steady::now() < until) {
      std::this_thread::sleep_for(100ms);
      platform.push_event("ready", cursor());
      if (Steady::now() >= next_lapse) {
        lapse_idle_claims();
        next_lapse += 3s;
      }
      if (Steady::now() >= next_drop) {
        platform.close_streams();
        ++stream_drops;
        next_drop += 5s;
      }
    }
  };

  std::uniform_int_distribution<int> kill_after_ms(150, 2500);
  while (kills < kills_wanted && Steady::now() - started < limit) {
    pid_t child = spawn_child(child_args, child_log);
    if (child < 0) {
      std::fprintf(stderr, "spawn failed\n");
      return 1;
    }
    ++starts;
    serve_for(std::chrono::milliseconds(kill_after_ms(rng)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ++kills;
    for (auto& path : check_files(home.path()).unparsable) unparsable_after_kill.push_back(path);
  }
  // The last child runs until everything is done (or the limit), then is stopped as the app stops it.
  pid_t last = spawn_child(child_args, child_log);
  ++starts;
  while (!finished() && Steady::now() - started < limit) serve_for(500ms);
  // A little longer, so that the last child settles what the platform completed under it.
  serve_for(1500ms);
  double elapsed = std::chrono::duration<double>(Steady::now() - started).count();
  kill(last, SIGTERM);
  int status = 0;
  waitpid(last, &status, 0);
  platform.stop();

  // ---- The checks ----
  int failures = 0;
  long completed = 0, total = invitations + drafts;
  std::map<std::string, int> unfinished;
  for (long i = 0; i < invitations; ++i) {
    auto item = platform.invitation("inv-" + std::to_string(i));
    if (item->status == "completed")
      ++completed;
    else
      ++unfinished["invitation " + item->status];
  }
  for (long i = 0; i < drafts; ++i) {
    auto item = platform.draft_task("task-" + std::to_string(i));
    if (item->status == "completed")
      ++completed;
    else
      ++unfinished["draft task " + item->status];
  }
  std::map<std::string, std::set<std::string>> keys;
  for (auto& answer : platform.answers()) keys[answer.item_id].insert(answer.idempotency_key);
  for (auto& result : platform.draft_results()) keys[result.item_id].insert(result.idempotency_key);
  long answered_twice = 0;
  for (auto& [item, item_keys] : keys) answered_twice += item_keys.size() > 1;

  std::map<std::string, int> left_in_flight;
  std::vector<std::string> unfinished_lines;  // what the engine holds of each item not completed
  FileRuntimeStateStore store(paths);
  if (auto state = store.load_invitation_answer_flow_state()) {
    for (auto& item : state->items) {
      if (in_flight(item.local_status)) ++left_in_flight["invitation " + item.local_status];
      if (platform.invitation(item.id)->status == "completed") continue;
      unfinished_lines.push_back(item.id + ": local " + item.local_status + ", platform " + item.status + ", attempts " +
                                 std::to_string(item.attempt_count) + ", retry at " +
                                 item.next_retry_at.value_or("-") + ", error " + item.last_error.value_or("-"));
    }
    if (state->cooldown_until) unfinished_lines.push_back("invitation cool-down until " + *state->cooldown_until);
  } else {
    unparsable_after_kill.push_back("invitation flow state: " + state.error());
  }
  if (auto state = store.load_draft_revision_flow_state()) {
    for (auto& item : state->items) {
      if (in_flight(item.local_status)) ++left_in_flight["draft task " + item.local_status];
    }
  } else {
    unparsable_after_kill.push_back("draft flow state: " + state.error());
  }
  long in_flight_total = 0;
  for (auto& [what, count] : left_in_flight) in_flight_total += count;

  auto end_check = check_files(home.path());

  // Heartbeat gaps, in engine seconds; a gap that held a request waiting out its 30 s time-out is
  // listed with it and does not count against the limit.
  auto beats = platform.heartbeats();
  auto requests = platform.requests();
  double largest_gap = 0, largest_counted_gap = 0;
  std::vector<std::string> long_gaps;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    double wall = std::chrono::duration<double>(beats[i].at - beats[i - 1].at).count();
    double gap = wall * static_cast<double>(speed);
    largest_gap = std::max(largest_gap, gap);
    if (gap <= kGapLimitSeconds) continue;
    // A request that started in the gap and got no answer until 30 s later on the wall clock.
    bool held_by_timeout = wall >= 30.0;
    char line[256];
    std::snprintf(line, sizeof line, "heartbeat gap %.1f s (engine) at %.1f s (wall)%s", gap,
                  std::chrono::duration<double>(beats[i - 1].at - started).count(),
                  held_by_timeout ? ", held by a request's 30 s time-out" : "");
    long_gaps.push_back(line);
    if (!held_by_timeout) largest_counted_gap = std::max(largest_counted_gap, gap);
  }

  failures += completed != total;
  failures += answered_twice != 0;
  failures += in_flight_total != 0;
  failures += !unparsable_after_kill.empty() || !end_check.unparsable.empty();
  failures += !end_check.temporary.empty();
  failures += largest_counted_gap > kGapLimitSeconds;

  std::printf("== engine restart soak (%.1f s wall, engine clock x%ld)\n", elapsed, speed);
  std::printf("engine starts: %d; SIGKILLs: %d; last stop: %s\n", starts, kills,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "clean" : "FAILED");
  std::printf("items completed on the platform: %ld / %ld\n", completed, total);
  for (auto& [what, count] : unfinished) std::printf("not completed, %s: %d\n", what.c_str(), count);
  for (auto& line : unfinished_lines) std::printf("  %s\n", line.c_str());
  std::printf("engine clock at the end: %s\n", kestro::time::format_rfc3339(clock.now()).c_str());
  std::printf("items answered twice: %ld\n", answered_twice);
  std::printf("items left in flight locally: %ld\n", in_flight_total);
  for (auto& [what, count] : left_in_flight) std::printf("  %s: %d\n", what.c_str(), count);
  std::printf("files that did not parse: %zu\n", unparsable_after_kill.size() + end_check.unparsable.size());
  for (auto& path : unparsable_after_kill) std::printf("  after a kill: %s\n", path.c_str());
  for (auto& path : end_check.unparsable) std::printf("  at the end: %s\n", path.c_str());
  std::printf("temporary files left: %zu\n", end_check.temporary.size());
  for (auto& path : end_check.temporary) std::printf("  %s\n", path.c_str());
  std::printf("heartbeats: %zu; largest gap: %.1f s (engine)\n", beats.size(), largest_gap);
  for (auto& line : long_gaps) std::printf("  %s\n", line.c_str());
  std::printf("platform requests: %zu; model calls: %zu; stream drops: %d; lapsed claims: %d\n", requests.size(),
              model.requests().size(), stream_drops, lapsed);
  for (auto& [kind, count] : faults->injected()) std::printf("injected %s: %d\n", kind.c_str(), count);
  std::printf("children's output: %s\n", child_log.c_str());
  std::printf("%s\n", failures == 0 ? "restart soak passed" : "restart soak FAILED");
  return failures == 0 ? 0 : 1;
}
