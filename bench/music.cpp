#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/music/abc_reader.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every tune of the song book, read once an iteration: what the song screen's first opening costs.
void BM_ReadSongBook(benchmark::State& state) {
  std::vector<std::string> tunes;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TUNEPOP_SOURCE_DIR) / "songs"))
    if (entry.path().extension() == ".abc") tunes.push_back(readFile(entry.path()));
  std::size_t notes = 0;
  for (auto _ : state) {
    for (const std::string& tune : tunes) notes += engine::readAbc(tune).melody.notes.size();
  }
  benchmark::DoNotOptimize(notes);
  state.counters["tunes"] = static_cast<double>(tunes.size());
}
BENCHMARK(BM_ReadSongBook)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Files of nearly the largest size read, each built to make one part of the reader work as
// hard as it can: many voices, many parts across voices, a run of endings, a field
// continued over every line, a bar of overlays, a tune of notes past the limit.
std::string hostile(int shape) {
  constexpr std::size_t kSize = (4u << 20) - 64;
  std::string body;
  auto fill = [&](auto piece) {
    for (int n = 0; body.size() < kSize; ++n) body += piece(n);
  };
  std::string head = "X:1\nK:C\n";
  switch (shape) {
    case 0:
      fill([](int n) { return "[V:" + std::to_string(n) + "]C"; });
      break;
    case 1:
      fill([](int n) {
        return "[P:" + std::string(1, static_cast<char>('A' + n % 26)) + "][V:" + std::to_string(n % 1000) +
               "]C";
      });
      head = "X:1\nP:ABCDEFGHIJKLMNOPQRSTUVWXYZ\nK:C\n";
      break;
    case 2:
      fill([](int) { return std::string("|1 C :|2 "); });
      break;
    case 3:
      head = "X:1\nT:";
      fill([](int) { return std::string("a \\\n"); });
      body += "\nK:C\n";
      break;
    case 4:
      fill([](int) { return std::string("C&D&E|"); });
      break;
    default:
      fill([](int) { return std::string("C"); });
      break;
  }
  return head + body + "\n";
}

void BM_ReadHostileAbc(benchmark::State& state) {
  std::string text = hostile(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(engine::readAbc(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHostileAbc)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
