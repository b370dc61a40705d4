// One large event fed to the event-stream parser in 1 KiB chunks: the time must grow linearly with
// the event's size (each chunk is scanned once, the pending block is never rescanned).
#include <benchmark/benchmark.h>

#include <string>

#include "platform_client/sse_parser.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kChunk = 1024;

enum class Shape { ManyLines, OneLine, NotJson };

// A JSON array spread over many "data:" lines of about 100 bytes, one single "data:" line, or many
// lines that are not JSON (the JSON reader gives up at once, leaving the parser's own work).
std::string large_event(std::size_t size, Shape shape) {
  std::string stream = "event: invitation\n";
  stream.reserve(size + 256);
  if (shape == Shape::NotJson) stream += "data: not json\n";
  if (shape == Shape::OneLine) {
    stream += "data: {\"epoch\":\"e\",\"invitation_version\":1,\"payload\":\"";
    stream.append(size, 'x');
    stream += "\"}\n\n";
    return stream;
  }
  stream += "data: [\n";
  const std::string line = "data: \"" + std::string(88, 'x') + "\u4e2d\u6587\",\n";
  while (stream.size() < size) stream += line;
  stream += "data: 0]\n\n";
  return stream;
}

void feed_in_chunks(benchmark::State& state, Shape shape) {
  const std::string stream = large_event(static_cast<std::size_t>(state.range(0)) * kMiB, shape);
  const std::size_t expected = shape == Shape::NotJson ? 0 : 1;  // events with data
  for (auto _ : state) {
    kestro::core::SseParser parser;
    std::size_t events = 0;
    std::size_t with_data = 0;
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      auto ready = parser.push(std::string_view(stream).substr(at, kChunk));
      for (const auto& event : ready) {
        ++events;
        with_data += event.data ? 1 : 0;
      }
    }
    if (events != 1 || with_data != expected) state.SkipWithError("the event did not come out whole");
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.SetComplexityN(state.range(0));
}

void BM_SseLargeEventManyLines(benchmark::State& state) { feed_in_chunks(state, Shape::ManyLines); }
void BM_SseLargeEventOneLine(benchmark::State& state) { feed_in_chunks(state, Shape::OneLine); }
void BM_SseLargeEventFramingOnly(benchmark::State& state) { feed_in_chunks(state, Shape::NotJson); }

BENCHMARK(BM_SseLargeEventManyLines)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SseLargeEventOneLine)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_SseLargeEventFramingOnly)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
