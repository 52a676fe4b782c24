#include "engine/store/store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

namespace {

/// One int written and made durable: the cost the game pays on every record it saves.
void StoreWriteFlushInt(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  {
    auto store = engine::openStore(dir / "progress.db");
    for (int i = 0; i < 50; ++i) store->setInt("other" + std::to_string(i), i);
    store->flush();
    int n = 0;
    for (auto _ : state) {
      store->setInt("highScore", ++n);
      store->flush();
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(StoreWriteFlushInt)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

/// A record written under its rule, checked against the file and read back.
void StoreWriteFlushRecord(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  {
    auto store = engine::openStore(dir / "progress.db");
    for (int i = 0; i < 50; ++i) store->setInt("other" + std::to_string(i), i);
    store->flush();
    int n = 0;
    for (auto _ : state) {
      store->write("highScore", ++n, engine::WriteRule::IfHigher);
      store->flush();
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(StoreWriteFlushRecord)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

/// A flush while another program holds the save: the write waits, and each flush tries to
/// open the file for writing again. This is paid on every write while progress is not saved.
void StoreFlushWhileLocked(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  std::filesystem::path file = dir / "progress.db";
  {
    auto store = engine::openStore(file);
    for (int i = 0; i < 25; ++i) store->setInt("other" + std::to_string(i), i);
    store->flush();
  }
  sqlite3* other = nullptr;
  sqlite3_open(file.c_str(), &other);
  sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  {
    auto store = engine::openStore(file);
    int n = 0;
    for (auto _ : state) {
      store->setInt("highScore", ++n);
      store->flush();
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(other);
  std::filesystem::remove_all(dir);
}
BENCHMARK(StoreFlushWhileLocked)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
