#include "engine/store/store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

namespace {

/// A save folder of its own for one benchmark, removed at the end.
struct BenchSave {
  BenchSave() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~BenchSave() { std::filesystem::remove_all(dir); }
  std::filesystem::path file() const { return dir / "progress.db"; }
  std::filesystem::path dir;
};

/// A save holding `keys` other ints, as a played game's does.
std::unique_ptr<engine::Store> openFilled(const std::filesystem::path& file, int keys) {
  auto store = engine::openStore(file);
  for (int i = 0; i < keys; ++i) store->setInt("other" + std::to_string(i), i);
  store->flush();
  return store;
}

/// One plain int written and flushed, safe from a crash of the game: the cost the game pays
/// on every tap that moves its level marker.
void StoreWriteFlushInt(benchmark::State& state) {
  BenchSave save;
  auto store = openFilled(save.file(), 50);
  int n = 0;
  for (auto _ : state) {
    store->setInt("highScore", ++n);
    store->flush();
  }
}
BENCHMARK(StoreWriteFlushInt)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

/// A record written under its rule, checked against the file, read back and synced to the
/// disk, safe from a power cut: the cost the game pays on every record it saves.
void StoreWriteFlushRecord(benchmark::State& state) {
  BenchSave save;
  auto store = openFilled(save.file(), 50);
  int n = 0;
  for (auto _ : state) {
    store->write("highScore", ++n, engine::WriteRule::IfHigher);
    store->flush();
  }
}
BENCHMARK(StoreWriteFlushRecord)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

/// A flush while another program holds the save: the write waits, and each flush tries to
/// open the file for writing again. This is paid on every write while progress is not saved.
void StoreFlushWhileLocked(benchmark::State& state) {
  BenchSave save;
  openFilled(save.file(), 25).reset();
  sqlite3* other = nullptr;
  sqlite3_open(save.file().c_str(), &other);
  sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  {
    auto store = engine::openStore(save.file());
    int n = 0;
    for (auto _ : state) {
      store->setInt("highScore", ++n);
      store->flush();
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(other);
}
BENCHMARK(StoreFlushWhileLocked)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
