// The whole engine against the fake platform and an instant fake model on loopback: CPU time of a
// quiet engine, the latency from an event written by the platform to the claim it leads to, the
// engine's CPU time per invitation, its wall time against the same HTTP round trips made by a plain
// libcurl loop, and memory at 100 and at 1,000 items: the engine's own heap (C++ allocations made
// on the engine's threads: the run's thread and every thread it starts) apart from the process's,
// which includes the fakes. Figures are printed, not asserted.
// Options: --quiet-seconds=N (60), --latency-items=N (100), --items=N (1000).
#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_run.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_model_provider.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_home.hpp"

// Heap accounting for the engine's threads. A thread started by an engine thread is one too, so the
// stream's reader counts and the fakes' servers (started from main) do not.
namespace heap {

thread_local bool engine_thread = false;
std::atomic<long long> engine_live{0};
std::atomic<long long> engine_peak{0};

// Before each block: its size and whether an engine thread allocated it. 16 bytes keep the
// default alignment of what follows.
struct alignas(16) Header {
  std::size_t size;
  bool engine;
};

void* allocate(std::size_t size) {
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header == nullptr) throw std::bad_alloc();
  header->size = size;
  header->engine = engine_thread;
  if (header->engine) {
    long long live = engine_live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = engine_peak.load();
    while (live > peak && !engine_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return header + 1;
}

void release(void* block) {
  if (block == nullptr) return;
  auto* header = static_cast<Header*>(block) - 1;
  if (header->engine) engine_live.fetch_sub(static_cast<long long>(header->size));
  std::free(header);
}

// The peak since the last call, starting again from what is live now.
long long take_peak() { return engine_peak.exchange(engine_live.load()); }

struct Start {
  void* (*routine)(void*);
  void* argument;
};

void* start_as_engine(void* raw) {
  auto start = *static_cast<Start*>(raw);
  std::free(raw);
  engine_thread = true;
  return start.routine(start.argument);
}

}  // namespace heap

void* operator new(std::size_t size) { return heap::allocate(size); }
void* operator new[](std::size_t size) { return heap::allocate(size); }
void operator delete(void* block) noexcept { heap::release(block); }
void operator delete[](void* block) noexcept { heap::release(block); }
void operator delete(void* block, std::size_t) noexcept { heap::release(block); }
void operator delete[](void* block, std::size_t) noexcept { heap::release(block); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!heap::engine_thread) return real(thread, attr, routine, argument);
  auto* start = static_cast<heap::Start*>(std::malloc(sizeof(heap::Start)));
  if (start == nullptr) return EAGAIN;
  *start = {routine, argument};
  int created = real(thread, attr, heap::start_as_engine, start);
  if (created != 0) std::free(start);
  return created;
}

namespace {

using namespace std::chrono_literals;
using namespace kestro::core;
using kestro::testing::ModelApi;
using kestro::testing::RecordedRequest;
using Clock = std::chrono::steady_clock;

double cpu_seconds(clockid_t clock) {
  timespec at{};
  clock_gettime(clock, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}
double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long option(int argc, char** argv, const std::string& name, long fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with(prefix)) return std::stol(arg.substr(prefix.size()));
  }
  return fallback;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The same requests again, one after another on one libcurl handle. `fresh_posts`: each POST on a
// connection of its own, as the engine sends them (it never lets libcurl resend a changing request
// on a reused connection); otherwise every request reuses one connection.
double replay_with_libcurl(const std::string& base_url, const std::vector<RecordedRequest>& requests,
                           const std::string& token, bool fresh_posts) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  auto start = Clock::now();
  for (const auto& request : requests) {
    std::string url = base_url + request.target;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    const long fresh = fresh_posts && request.method == "POST" ? 1L : 0L;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, fresh);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, fresh);
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_perform(easy);
  }
  double elapsed = seconds_since(start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const long quiet_seconds = option(argc, argv, "quiet-seconds", 60);
  const long latency_items = option(argc, argv, "latency-items", 100);
  const long items = option(argc, argv, "items", 1000);

  kestro::testing::TempHome home;
  auto paths = *ProfilePaths::desktop();
  kestro::testing::FakePlatform platform;
  kestro::testing::FakeModelProvider model;
  model.answer(ModelApi::ChatCompletions, "回答");
  auto tokens = platform.issue_tokens();
  auto auth_store = std::make_shared<FileAuthStore>(paths);
  (void)auth_store->save_auth(AuthData{tokens.access_token, tokens.refresh_token,
                                       kestro::time::unix_seconds(kestro::time::system_time().now()) + 3600, "user-1",
                                       "li"});
  ModelConfig config;
  config.id = "m1";
  config.name = "m1";
  config.provider = "custom";
  config.api_type = "openai_completions";
  config.base_url = model.base_url();
  config.api_key = "sk-bench";
  config.model = "bench";
  config.is_default = true;
  (void)FileModelCatalogStore(paths).save(*ModelCatalog::from_configs({config}));

  auto session = std::make_shared<PlatformSession>(std::string(kPlatformClientId), auth_store);
  AgentEngine engine(paths, session, AgentEngineConfig{.api_base_url = platform.base_url()}, {});
  EngineShutdown shutdown;
  std::jthread runner([&] {
    heap::engine_thread = true;
    (void)engine.run_until_stopped(shutdown, [](EngineLogEntry) {});
  });
  clockid_t engine_clock{};
  pthread_getcpuclockid(runner.native_handle(), &engine_clock);
  while (platform.open_stream_count() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(500ms);

  // 1. Quiet engine: the stream open, a tick every 2 s with nothing due.
  auto start = Clock::now();
  double process_before = process_cpu_seconds(), engine_before = cpu_seconds(engine_clock);
  std::this_thread::sleep_for(std::chrono::seconds(quiet_seconds));
  double quiet_wall = seconds_since(start);
  double quiet_engine = cpu_seconds(engine_clock) - engine_before;
  double quiet_process = process_cpu_seconds() - process_before;

  // 2. Event written -> claim received, one invitation at a time.
  std::vector<double> latencies_ms;
  long version = 0;
  auto claims = [&] {
    std::size_t n = 0;
    for (auto& request : platform.requests()) n += request.path.ends_with("/claim");
    return n;
  };
  for (long i = 0; i < latency_items; ++i) {
    platform.add_invitation({.id = "lat-" + std::to_string(i)});
    auto before = claims();
    auto written = Clock::now();
    platform.push_event("invitation", {{"epoch", "bench"}, {"invitation_version", ++version}});
    while (claims() == before) std::this_thread::sleep_for(200us);
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
    auto id = "lat-" + std::to_string(i);
    while (platform.invitation(id)->status != "completed") std::this_thread::sleep_for(1ms);
  }

  // 3. Throughput: a batch of invitations behind one event; then the same requests by libcurl.
  auto run_batch = [&](long from, long to) {
    for (long i = from; i < to; ++i) platform.add_invitation({.id = "inv-" + std::to_string(i)});
    auto first_request = platform.requests().size();
    auto batch_start = Clock::now();
    double engine_start = cpu_seconds(engine_clock);
    platform.push_event("invitation", {{"epoch", "bench"}, {"invitation_version", ++version}});
    for (long i = from; i < to; ++i) {
      auto id = "inv-" + std::to_string(i);
      while (platform.invitation(id)->status != "completed") std::this_thread::sleep_for(1ms);
    }
    struct Figures {
      double wall, engine_cpu;
      std::vector<RecordedRequest> requests;
    };
    auto all = platform.requests();
    Figures figures{seconds_since(batch_start), cpu_seconds(engine_clock) - engine_start, {}};
    for (std::size_t i = first_request; i < all.size(); ++i) {
      if (all[i].path != "/agents/events/stream") figures.requests.push_back(all[i]);
    }
    return figures;
  };
  const long small = std::min<long>(100, items);
  heap::take_peak();
  auto first = run_batch(0, small);
  long rss_small = resident_kib();
  long long heap_small = heap::take_peak();
  auto second = run_batch(small, items);
  long rss_large = resident_kib();
  long long heap_large = heap::take_peak();
  shutdown.stop();
  runner.join();

  double engine_wall = first.wall + second.wall;
  double engine_cpu = first.engine_cpu + second.engine_cpu;
  std::vector<RecordedRequest> replay = first.requests;
  replay.insert(replay.end(), second.requests.begin(), second.requests.end());
  auto model_calls = model.requests();
  std::vector<RecordedRequest> model_replay(model_calls.end() - std::min<long>(items, model_calls.size()),
                                            model_calls.end());
  auto replay_all = [&](bool fresh_posts) {
    return replay_with_libcurl(platform.base_url(), replay, tokens.access_token, fresh_posts) +
           replay_with_libcurl(model.base_url(), model_replay, "sk-bench", fresh_posts);
  };
  double curl_reused = replay_all(false);
  double curl_fresh_posts = replay_all(true);

  std::printf("== engine loop (fake platform and instant fake model on loopback, tick 2 s)\n");
  std::printf("quiet engine over %.1f s: engine thread %.3f %% of a core, whole process %.3f %% (fakes included)\n",
              quiet_wall, 100.0 * quiet_engine / quiet_wall, 100.0 * quiet_process / quiet_wall);
  std::printf("event written -> claim received, %ld invitations: median %.2f ms, p99 %.2f ms\n", latency_items,
              percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99));
  std::printf("%ld invitations: wall %.2f s, engine thread CPU %.3f ms per invitation\n", items, engine_wall,
              1000.0 * engine_cpu / static_cast<double>(items));
  std::printf(
      "same %zu platform + %zu model round trips by a plain libcurl loop: %.2f s on one connection, ratio %.2f; "
      "%.2f s with a connection per POST as the engine, ratio %.2f\n",
      replay.size(), model_replay.size(), curl_reused, engine_wall / curl_reused, curl_fresh_posts,
      engine_wall / curl_fresh_posts);
  std::printf(
      "engine heap (C++ allocations of its threads), peak during the first %ld items: %.1f KiB; "
      "during items %ld to %ld: %.1f KiB\n",
      small, static_cast<double>(heap_small) / 1024.0, small + 1, items, static_cast<double>(heap_large) / 1024.0);
  std::printf("process resident memory (fakes included) after %ld items: %ld KiB; after %ld items: %ld KiB\n",
              small + latency_items, rss_small, items + latency_items, rss_large);
  return 0;
}
