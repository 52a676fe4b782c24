#include <benchmark/benchmark.h>

#include <memory>

#include "engine/audio/audio.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/scheduler.h"

using namespace engine;

namespace {

std::unique_ptr<Engine> makeEngine() {
  Engine::Parts parts;
  parts.audio = std::make_unique<RecordingAudio>();
  parts.seed = 1;
  parts.seeded = true;
  auto e = std::make_unique<Engine>(std::move(parts));
  auto view = std::make_unique<View>("bench", Size{768, 1024});
  view->setDesignResolution(768, 1024, FitPolicy::ExactFit);
  e->director().setView(std::move(view));
  return e;
}

// A running scene of N nodes (scene, layer, rows of 11), 100 of them moving for ever, a few
// timers and a touch listener, as a play screen has. One iteration is one frame with one
// touch move dispatched. The cost follows the actions and timers, not the size of the tree.
void BM_FrameUpdate(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  auto e = makeEngine();
  Director& d = e->director();
  auto scene = Scene::create();
  Layer* layer = scene->addChild(Layer::create());
  int nodes = 2, moving = 0;
  while (nodes < total) {
    Node* row = layer->addChild(Node::create());
    ++nodes;
    for (int i = 0; i < 10 && nodes < total; ++i, ++nodes) {
      Node* n = row->addChild(Node::create(), 0, nodes);
      n->setContentSize({100, 100});
      if (moving < 100) {
        n->runAction(repeatForever(sequence(moveBy(0.5f, {10, 0}), scaleTo(0.2f, 1.1f),
                                            moveBy(0.5f, {-10, 0}), scaleTo(0.2f, 1.0f))));
        ++moving;
      }
    }
  }
  int fired = 0;
  layer->schedule(
      "a", [&](float) { ++fired; }, 0.2f);
  layer->schedule(
      "b", [&](float) { ++fired; }, 0.7f, 0.01f);
  TouchListener l;
  l.onBegan = [](Touch&, Event&) { return true; };
  l.onMoved = [&](Touch& t, Event&) { benchmark::DoNotOptimize(layer->convertToNodeSpace(t.location())); };
  layer->addTouchListener(l);
  d.runWithScene(std::move(scene));
  d.events().dispatchTouch(TouchPhase::Began, 0, {100, 100}, d.view());
  float x = 100;
  for (auto _ : state) {
    d.tick(1.0 / 60);
    x = x > 700 ? 100 : x + 1;
    d.events().dispatchTouch(TouchPhase::Moved, 0, {x, 500}, d.view());
  }
  state.counters["actions"] = static_cast<double>(d.actions().totalCount());
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_FrameUpdate)
    ->Arg(200)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// Look-up by tag must not grow with the number of children.
void BM_ChildByTag(benchmark::State& state) {
  auto e = makeEngine();
  const int n = static_cast<int>(state.range(0));
  auto parent = Node::create();
  for (int i = 0; i < n; ++i) parent->addChild(Node::create(), 0, i);
  int tag = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parent->childByTag(tag));
    tag = (tag + 7919) % n;  // a stride that visits every tag in a scattered order
  }
}
BENCHMARK(BM_ChildByTag)->Arg(10)->Arg(10000)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
