// Play-scene costs on the headless engine: one tap on a target from touch began to the pop
// done (note played, level marker written and flushed to the SQLite file, states moved on),
// and a frame of a Zen level 4 game at its start and at its end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/game_application.h"
#include "app/globals.h"
#include "app/screen.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/sprite.h"
#include "engine/headless/headless.h"
#include "modes/zen.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrame = 1.0 / 60;

/// A Zen level 4 game on a file store, past its intro, with the first rows standing.
class ZenGame {
 public:
  explicit ZenGame(const std::filesystem::path& dataDir) {
    engine::Options options;
    options.headless = true;
    options.seed = 4;
    options.dataDir = dataDir;
    h = std::make_unique<engine::Headless>(options, /*memoryStore=*/false);
    h->launch(app);
  }

  void restart() {
    sublevelNo = 4;
    engine::director().replaceScene(Screen::scene<zen>());
    h->step(0.15);
    engine::Node* next = h->find("nextButton");
    engine::Vec2 at = centre(next);
    h->tap(at.x, at.y);
    h->step(1.05);
    h->takeEvents();
  }

  /// The unpopped target with the lowest tag, or nullptr.
  engine::Node* target() const {
    engine::Node* layer = h->find("balloonLayer");
    engine::Node* best = nullptr;
    for (engine::Node* b : layer->children())
      if (b->opacity() == 250 && (!best || b->tag() < best->tag())) best = b;
    return best;
  }
  bool over() const {
    engine::Node* panel = h->find("resultPanel");
    return panel->scale() != 0 || panel->numberOfRunningActions() > 0;
  }
  int balloonsMade() const { return static_cast<int>(h->find("balloonLayer")->childCount()); }

  static engine::Vec2 centre(const engine::Node* n) {
    engine::Rect box = n->worldBoundingBox();
    return {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2};
  }

  GameApplication app;
  std::unique_ptr<engine::Headless> h;
};

std::filesystem::path freshDataDir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_TapOnTarget(benchmark::State& state) {
  ZenGame game(freshDataDir("tunepop_bench_tap"));
  game.restart();
  std::vector<double> taps;
  for (auto _ : state) {
    if (game.over()) game.restart();
    engine::Vec2 at = ZenGame::centre(game.target());
    auto begin = Clock::now();
    game.h->touch(engine::TouchPhase::Began, at.x, at.y);
    auto end = Clock::now();
    double seconds = std::chrono::duration<double>(end - begin).count();
    state.SetIterationTime(seconds);
    taps.push_back(seconds * 1e6);
    game.h->touch(engine::TouchPhase::Ended, at.x, at.y);
    game.h->step(0.2);
    game.h->takeEvents();
  }
  state.counters["median_us"] = median(taps);
}
BENCHMARK(BM_TapOnTarget)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

/// Frames of a Zen level 4 game played by a perfect player, one pop every 0.2 s: right
/// after the first pop (arg 0), or in its last two seconds, about 420 rows made (arg 1).
void BM_ZenFrame(benchmark::State& state) {
  const bool atEnd = state.range(0) == 1;
  // 0.7 s: one countdown tick (which sets the label's text) and three or four new rows.
  constexpr int kMeasured = 42;
  ZenGame game(freshDataDir("tunepop_bench_frame"));
  // One game first, so that pictures, glyphs and the store are warm in both cases.
  game.restart();
  for (int pop = 0; pop < 10; ++pop) {
    engine::Vec2 at = ZenGame::centre(game.target());
    game.h->tap(at.x, at.y);
    game.h->step(0.2);
  }
  std::vector<double> perFrame;
  int made = 0;
  for (auto _ : state) {
    game.restart();
    double played = 0;
    const double until = atEnd ? 81.6 : 0.0;
    do {
      engine::Node* t = game.target();
      engine::Vec2 at = ZenGame::centre(t);
      game.h->tap(at.x, at.y);
      game.h->step(0.2);
      played += 0.2;
    } while (played < until);
    game.h->takeEvents();
    // A few frames first: the play leading here has pushed the frame's code and data
    // out of the caches, which a running game does not do.
    for (int f = 0; f < 6; ++f) game.h->step(kFrame);
    auto begin = Clock::now();
    for (int f = 0; f < kMeasured; ++f) game.h->step(kFrame);
    auto end = Clock::now();
    double seconds = std::chrono::duration<double>(end - begin).count();
    state.SetIterationTime(seconds / kMeasured);
    perFrame.push_back(seconds / kMeasured * 1e6);
    made = game.balloonsMade() / 3;
    if (game.over()) state.SkipWithError("the game ended before the frames were measured");
  }
  state.counters["median_us_per_frame"] = median(perFrame);
  double sum = 0;
  for (double f : perFrame) sum += f;
  state.counters["mean_us_per_frame"] = perFrame.empty() ? 0 : sum / perFrame.size();
  state.counters["rows"] = made;
}
BENCHMARK(BM_ZenFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
