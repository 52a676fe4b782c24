/*
 * Measures two costs on one synthetic screen: advancing it by a second of virtual time, and
 * answering a JSON request for its node tree. Each benchmark launches its own BusyApp on a
 * headless engine with an in-memory store, and the launch callback builds the whole scene before
 * timing starts. The actions repeat for ever, so the load does not run out however many iterations
 * are made.
 */
#include "engine/headless/headless.h"

#include <benchmark/benchmark.h>

#include "engine/core/action.h"
#include "engine/core/layer.h"
#include "engine/core/scheduler.h"
#include "engine/core/sprite.h"

namespace {

/// 200 nodes in 20 rows of 10, every other one moving, turning or fading for ever, and a
/// repeating timer: a busy screen, simulated on the virtual clock.
class BusyApp : public engine::Application {
 public:
  bool onLaunchFinished() override {
    engine::Director& director = engine::director();
    director.setView(engine::Engine::current().views().createView("bench"));
    director.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
    auto scene = engine::Scene::create();
    auto* layer = scene->addChild(engine::Layer::create());
    for (int row = 0; row < 20; ++row) {
      auto* line = layer->addChild(engine::Node::create());
      line->setPosition(0, 50.0f * row);
      // Nine sprites and their row node make the ten. Tags are row * 10 + i, so row 2, column 3 is
      // 23 and no two sprites share one.
      for (int i = 0; i < 9; ++i) {
        auto* node = line->addChild(engine::Sprite::create(), i, row * 10 + i);
        node->setContentSize({60, 70});
        node->setPosition(80.0f * i, 0);
        // Columns 1, 3, 5, 7 and 8 get past this: in each row one sprite moves, two turn and two
        // fade, 100 endless actions over the 20 rows.
        if (i % 2 == 0 && i != 8) continue;
        switch (i % 3) {
          case 0:
            node->runAction(engine::repeatForever(
                engine::sequence(engine::moveBy(0.7f, {0, 40}), engine::moveBy(0.7f, {0, -40}))));
            break;
          case 1:
            node->runAction(engine::repeatForever(
                engine::sequence(engine::rotateTo(0.5f, 30), engine::rotateTo(0.5f, -30))));
            break;
          default:
            node->runAction(engine::repeatForever(
                engine::sequence(engine::fadeTo(0.3f, 80), engine::fadeTo(0.3f, 255), engine::delay(0.1f))));
        }
      }
    }
    layer->schedule(
        "tick", [](float) {}, 0.7f, 0.01f);
    director.runWithScene(std::move(scene));
    return true;
  }
  void onEnterBackground() override {}
  void onEnterForeground() override {}
};

void HeadlessFrames(benchmark::State& state) {
  BusyApp app;
  engine::Headless headless(engine::Options{}, /*memoryStore=*/true);
  headless.launch(app);
  constexpr int kFramesPerRound = 60;
  for (auto _ : state) {
    headless.step(1.0);
    benchmark::DoNotOptimize(headless.takeEvents());
  }
  state.counters["actions"] = static_cast<double>(headless.engine().director().actions().totalCount());
  // A round counts as 60 frames, so 50 rounds in 0.5 s would be reported as 6000 frames/s.
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kFramesPerRound),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(HeadlessFrames)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

/// The driver's `tree` reply for the same screen.
void HeadlessTreeReply(benchmark::State& state) {
  BusyApp app;
  engine::Headless headless(engine::Options{}, /*memoryStore=*/true);
  headless.launch(app);
  // No step comes between requests, so the clock is not advanced while replies are timed.
  for (auto _ : state) benchmark::DoNotOptimize(headless.handleLine(R"({"cmd":"tree"})"));
}
BENCHMARK(HeadlessTreeReply)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
