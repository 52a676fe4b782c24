#include "engine/store/store.h"

#include <benchmark/benchmark.h>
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

}  // namespace

BENCHMARK_MAIN();
