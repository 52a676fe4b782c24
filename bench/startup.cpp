// Start-up to the first drawn frame: SDL and its window, the renderer, the sound device,
// the store, the game's launch and its first frame drawn and presented. Timed from the
// call of runWindow to the return of the first SDL_RenderPresent; loading the program
// itself adds the time of `tunepop --version` (about 25 ms). Needs a display that stays up,
// as a desktop does: xvfb-run -a -s "-noreset" build/bench/bench_startup (a bare Xvfb
// resets whenever its last client leaves, which costs the next one some 60 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/game_application.h"
#include "engine/core/engine.h"
#include "engine/sdl/window.h"

namespace {

class FirstFrameOnly : public engine::Application {
 public:
  engine::SurfaceAttributes surfaceAttributes() const override { return game_.surfaceAttributes(); }
  bool onLaunchFinished() override {
    bool ok = game_.onLaunchFinished();
    engine::director().end(0);  // the loop still draws and presents this first frame
    return ok;
  }
  void onEnterBackground() override { game_.onEnterBackground(); }
  void onEnterForeground() override { game_.onEnterForeground(); }

 private:
  GameApplication game_;
};

std::vector<double> times;

void BM_StartupToFirstFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    state.SkipWithError("needs a display: run under xvfb-run -a");
    return;
  }
  char pattern[] = "/tmp/tunepop-startup-XXXXXX";
  engine::Options options;
  options.dataDir = mkdtemp(pattern);
  options.frame = engine::Size(600, 800);
  for (auto _ : state) {
    FirstFrameOnly app;
    auto start = std::chrono::steady_clock::now();
    double shown = -1;
    int status = engine::runWindow(options, app, [&] {
      shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    if (shown >= 0) times.push_back(shown);
    if (status != 0) state.SkipWithError("runWindow failed");
  }
  std::filesystem::remove_all(options.dataDir);
}

BENCHMARK(BM_StartupToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    std::printf("start-up to first presented frame: median %.1f ms, worst %.1f ms (target < 150 ms)\n",
                times[times.size() / 2] * 1000, times.back() * 1000);
  }
  return 0;
}
