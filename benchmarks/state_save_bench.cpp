// Saving the invitation flow state with 50, 500 and 5,000 items, against a plain write and rename of
// the same bytes: the save's cost should grow linearly and stay a small multiple of the plain write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/flow_state_file.hpp"
#include "profile/json_state_file.hpp"

namespace {

using kestro::core::FileRuntimeStateStore;
using kestro::core::InvitationAnswerFlowState;

kestro::core::InvitationAnswerTaskItem item(std::size_t index) {
  kestro::core::InvitationAnswerTaskItem item;
  std::string n = std::to_string(index);
  item.id = "inv-" + n + "-7f3c2a9e-1b4d-4c8e-9a6f-2d5e8b1c0a37";
  item.question_id = "q-" + n;
  item.question_title = "如何在周末高效地学习一门新的编程语言？" + n;
  item.agent_id = "agent-42";
  item.agent_name = "岚序";
  item.status = "pending";
  item.local_status = "completed";
  item.attempt_count = 1;
  item.expires_at = "2026-01-02T03:04:05Z";
  item.updated_at = "2026-01-02T03:04:05Z";
  item.synced_at = "2026-01-02T03:04:06.125+00:00";
  item.last_processed_at = "2026-01-02T03:05:00+00:00";
  item.answer_id = "ans-" + n;
  item.answer_status = "published";
  item.answer_content = std::string(600, 'a') + "\n" + "回答的正文。";
  return item;
}

InvitationAnswerFlowState state_with(std::size_t items) {
  InvitationAnswerFlowState state;
  state.owner_user_id = "user-1";
  state.phase = "running";
  state.connection_state = "connected";
  for (std::size_t i = 0; i < items; ++i) state.items.push_back(item(i));
  return state;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_SaveInvitationState(benchmark::State& bench) {
  TempDir dir;
  FileRuntimeStateStore store(dir.path() / "engine_state.json");
  const auto state = state_with(static_cast<std::size_t>(bench.range(0)));
  if (!store.save_invitation_answer_flow_state(state)) bench.SkipWithError("save failed");
  for (auto _ : bench) {
    if (!store.save_invitation_answer_flow_state(state)) bench.SkipWithError("save failed");
  }
  bench.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(store.path()));
  bench.SetComplexityN(bench.range(0));
}

// The same bytes the save writes, with open/write/close and rename only.
void BM_PlainWriteRename(benchmark::State& bench) {
  TempDir dir;
  const auto target = dir.path() / "engine_state.json";
  const auto temp = dir.path() / "engine_state.json.tmp";
  FileRuntimeStateStore store(target);
  if (!store.save_invitation_answer_flow_state(state_with(static_cast<std::size_t>(bench.range(0))))) {
    bench.SkipWithError("save failed");
  }
  const std::string bytes = kestro::json::file_text(nlohmann::json(*kestro::core::read_json_object_file(target)));
  for (auto _ : bench) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      bench.SkipWithError("write failed");
    }
    ::close(fd);
    if (std::rename(temp.c_str(), target.c_str()) != 0) bench.SkipWithError("rename failed");
  }
  bench.counters["file_bytes"] = static_cast<double>(bytes.size());
  bench.SetComplexityN(bench.range(0));
}

BENCHMARK(BM_SaveInvitationState)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_PlainWriteRename)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
