// Ten minutes of Arcade at its top speed, played by a perfect scripted player on the virtual
// clock: the cost of a frame late in the run against early in it, the peak memory, and the
// wall time of the whole ten minutes.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/screen.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/label.h"
#include "engine/core/scheduler.h"
#include "engine/headless/headless.h"
#include "modes/arcade_mode.h"

namespace {

constexpr double kFrame = 1.0 / 60;
constexpr int kTopTierScore = 101;
constexpr double kRunSeconds = 600;
// Frames are timed in blocks of one virtual second; each end of the run is one virtual
// minute of blocks, compared by their median so that a neighbour's burst on a shared
// machine does not count as our cost.
constexpr std::size_t kBlock = 60;
constexpr std::size_t kWindow = 60;

class PerfectPlayer {
 public:
  explicit PerfectPlayer(engine::Headless& headless) : headless_(headless) {}

  /// Taps the current row's target if it has come onto the screen; then one frame.
  void frame() {
    engine::Node* layer = headless_.find("balloonLayer");
    for (int tag = 3 * row_ + 1; tag <= 3 * row_ + 3; ++tag) {
      engine::Node* b = layer->childByTag(tag);
      if (!b || b->opacity() != 250) continue;
      engine::Rect box = b->worldBoundingBox();
      float x = box.minX() + box.size.width / 2, y = box.minY() + box.size.height / 2;
      if (y > 0 && y < 1024) {
        headless_.tap(x, y);
        if (b->opacity() == 255) {
          ++row_;
          ++pops_;
        }
      }
      break;
    }
    headless_.step(kFrame);
  }
  int pops() const { return pops_; }

 private:
  engine::Headless& headless_;
  int row_ = 0;
  int pops_ = 0;
};

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

/// CPU time of this thread, in microseconds: other processes' load does not count.
double threadMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_ArcadeTenMinutesAtTopSpeed(benchmark::State& state) {
  for (auto _ : state) {
    isIphone5 = true;
    engine::Options options;
    options.seed = 20261222;
    engine::Headless headless(options, /*memoryStore=*/true);
    engine::director().setView(engine::Engine::current().views().createView("gameView"));
    engine::director().view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
    engine::director().runWithScene(Screen::scene<ArcadeMode>());
    headless.step(0.2);
    engine::Rect next = headless.find("nextButton")->worldBoundingBox();
    headless.tap(next.minX() + next.size.width / 2, next.minY() + next.size.height / 2);
    headless.step(1.1);

    PerfectPlayer player(headless);
    while (player.pops() < kTopTierScore) player.frame();
    headless.takeEvents();

    auto blocks = static_cast<std::size_t>(kRunSeconds / kFrame) / kBlock;
    std::vector<double> perFrame;  // microseconds a frame, one entry a block
    perFrame.reserve(blocks);
    std::size_t liveAtStart = headless.find("balloonLayer")->childCount();
    auto runStart = std::chrono::steady_clock::now();
    for (std::size_t block = 0; block < blocks; ++block) {
      double t0 = threadMicros();
      for (std::size_t i = 0; i < kBlock; ++i) player.frame();
      // What a driver would read each second; dropping it keeps the event list short.
      headless.takeEvents();
      perFrame.push_back((threadMicros() - t0) / kBlock);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();

    engine::Node* panel = headless.find("resultPanel");
    if (panel->scale() != 0 || panel->numberOfRunningActions() > 0) {
      state.SkipWithError("the scripted player lost the run");
      return;
    }
    double start = median({perFrame.begin(), perFrame.begin() + kWindow});
    double end = median({perFrame.end() - kWindow, perFrame.end()});
    state.counters["pops"] = player.pops();
    state.counters["live_balloons_start"] = static_cast<double>(liveAtStart);
    state.counters["live_balloons_end"] = static_cast<double>(headless.find("balloonLayer")->childCount());
    state.counters["timers_end"] = static_cast<double>(engine::director().scheduler().timerCount());
    state.counters["actions_end"] = static_cast<double>(engine::director().actions().totalCount());
    state.counters["frame_us_start"] = start;
    state.counters["frame_us_end"] = end;
    state.counters["end_over_start"] = end / start;
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["ten_minutes_wall_s"] = wall;
    state.SetIterationTime(wall);
    if (end > 1.5 * start || peakMegabytes() > 80 || wall > 5)
      std::fprintf(stderr, "arcade: a target is missed (end/start %.2f, %.1f MB, %.2f s)\n", end / start,
                   peakMegabytes(), wall);
  }
}

BENCHMARK(BM_ArcadeTenMinutesAtTopSpeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
