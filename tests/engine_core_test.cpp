#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/locations.h"
#include "engine/core/scheduler.h"
#include "engine/core/sprite.h"
#include "engine/host/host.h"
#include "engine/store/store.h"

using namespace engine;

namespace {

// Six steps make 0.1 s and fifteen make 0.25 s; the frame counts expected below rest on this
// length.
constexpr double kFrame = 1.0 / 60;

class NoHost : public Host {
 public:
  // Does nothing and answers false whatever is asked, so no test depends on a platform behind the
  // engine.
  bool callStaticVoid(std::string_view, std::string_view, std::string_view,
                      const std::optional<std::string>&) override {
    return false;
  }
};

// Any name gives a view of 768 × 1024, the same as the design resolution the fixture sets. View
// and GL points therefore differ only by the flipped y axis, not by a scale.
class FixedPlatform : public ViewSource {
 public:
  std::unique_ptr<View> createView(const std::string& name) override {
    return std::make_unique<View>(name, Size{768, 1024});
  }
};

class LogTrace : public Trace {
 public:
  // The text arrives as a view, so it is copied into a string that outlives the call.
  void log(std::string_view text) override { lines.emplace_back(text); }
  // A faded start is stored with a suffix, for example "MainScreen/fade", so a test that expects
  // the bare name also checks that the scene came without a fade.
  void scene(std::string_view name, bool fade) override {
    scenes.push_back(std::string(name) + (fade ? "/fade" : ""));
  }
  std::vector<std::string> lines, scenes;
};

/// A screen layer with a class name, as the game's screens have.
class NamedLayer : public Layer {
 public:
  explicit NamedLayer(std::string name = "TestScreen") : name_(std::move(name)) {}
  // The returned view points into name_, so it must not be kept beyond the life of the layer.
  std::string_view className() const override { return name_; }

 private:
  std::string name_;
};

/// An engine with a memory store, recorded audio and a 768 × 1024 view, as a headless run has.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    engine_ = std::make_unique<Engine>(parts());
    auto view = engine_->views().createView("test");
    view->setDesignResolution(768, 1024, FitPolicy::ExactFit);
    director().setView(std::move(view));
    // The engine gets the address of a fixture member, so trace_ has to outlive the engine.
    engine_->setTrace(&trace_);
  }
  // Members are destroyed in reverse order of declaration, which would end trace_ before engine_.
  // Resetting the engine first keeps the trace pointer valid during its teardown.
  ~CoreTest() override { engine_.reset(); }

  // Static and free of state, so a test can call it again for a second engine with a new memory
  // store and the same seed.
  static Engine::Parts parts() {
    Engine::Parts parts;
    parts.views = std::make_unique<FixedPlatform>();
    parts.store = makeMemoryStore();
    parts.audio = std::make_unique<RecordingAudio>();
    parts.host = std::make_unique<NoHost>();
    parts.seed = 7;
    parts.seeded = true;
    return parts;
  }

  /// Starts a scene holding one named layer and returns the layer.
  NamedLayer* start(std::string name = "TestScreen") {
    // The scene owns the layer and the director owns the scene, so the returned pointer is good
    // only until that scene is replaced. No frame runs here: the first tick after it is frame 1.
    auto scene = Scene::create();
    auto* layer = scene->addChild(Node::make<NamedLayer>(std::move(name)));
    director().runWithScene(std::move(scene));
    return layer;
  }

  void frames(int n) {
    for (int i = 0; i < n; ++i) director().tick(kFrame);
  }
  // Takes a GL point, as the nodes use, and turns it into the view point that dispatchTouch
  // expects. A scene asked for by a handler is applied after the dispatch, without a tick, so
  // timers and actions stand still during a touch.
  void touch(TouchPhase phase, Vec2 gl) {
    const View* v = director().view();
    director().events().dispatchTouch(phase, 0, v->glToView(gl), v);
    director().applyPendingScene();
  }

  std::unique_ptr<Engine> engine_;
  LogTrace trace_;
};

// Timers ------------------------------------------------------------------------

TEST_F(CoreTest, RepeatingTimerFiresOnTheFirstFrameAtOrAfterEachDueTime) {
  Node* layer = start();
  std::vector<std::uint64_t> fired;
  // After the callback come the interval and then the delay before the first run: 0.7 s apart,
  // starting at 0.01 s.
  layer->schedule(
      "tick", [&](float) { fired.push_back(director().frames()); }, 0.7f, 0.01f);
  frames(90);
  // Due at 0.01, 0.71, 1.41: frames 1 (0.0167), 43 (0.7167) and 85 (1.4167).
  EXPECT_EQ(fired, (std::vector<std::uint64_t>{1, 43, 85}));
}

TEST_F(CoreTest, TimerOnExactFrameBoundaryFiresOnThatFrame) {
  Node* layer = start();
  std::uint64_t at = 0;
  // As a float, 0.1 is about 0.1000000015, slightly more than six frames of 1/60 s, so a plain
  // comparison without tolerance would miss frame 6.
  layer->scheduleOnce(
      "reg", [&](float) { at = director().frames(); }, 0.1f);
  frames(10);
  EXPECT_EQ(at, 6u);  // 6/60 is 0.1; float rounding must not push it to frame 7
}

TEST_F(CoreTest, ReschedulingOnlyChangesTheInterval) {
  Node* layer = start();
  std::vector<std::uint64_t> fired;
  auto fn = [&](float) { fired.push_back(director().frames()); };
  layer->schedule("gen", fn, 1.0f, 0.5f);
  frames(10);
  layer->schedule("gen", fn, 0.25f, 5.0f);  // the new delay is ignored, the timer is not restarted
  frames(50);
  // The first due time of 0.5 s, frame 30, survives the second call, and 0.25 s is 15 frames,
  // giving 45 and 60. A restart at frame 10 with the 5 s delay would leave this list empty.
  EXPECT_EQ(fired, (std::vector<std::uint64_t>{30, 45, 60}));  // 0.5, then every 0.25 s
  EXPECT_TRUE(layer->isScheduled("gen"));
}

TEST_F(CoreTest, OneShotAndCountedTimersStopByThemselves) {
  Node* layer = start();
  int once = 0, counted = 0;
  layer->scheduleOnce(
      "once", [&](float) { ++once; }, 0.2f);
  // The last argument counts the repeats after the first run, so 2 gives three runs.
  layer->schedule(
      "three", [&](float) { ++counted; }, 0.1f, 0, 2);
  // Two seconds is far beyond the last due time, so a timer that failed to stop would show in the
  // counts.
  frames(120);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(counted, 3);
  EXPECT_FALSE(layer->isScheduled("once"));
  // Finished timers must leave the scheduler altogether, not just stay silent.
  EXPECT_EQ(director().scheduler().timerCount(), 0u);
}

TEST_F(CoreTest, UnschedulingFromInsideCallbacksIsSafe) {
  Node* layer = start();
  int a = 0, b = 0;
  // Timers due in the same frame run in the order they were scheduled, so a runs first and can
  // still cancel b.
  layer->schedule(
      "a",
      [&](float) {
        ++a;
        layer->unschedule("a");
        layer->unschedule("b");  // due this same frame, after a: it must not fire
      },
      0.1f);
  layer->schedule(
      "b", [&](float) { ++b; }, 0.1f);
  frames(60);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  // A callback may also put its own key back: it then runs as a fresh timer.
  int c = 0;
  layer->scheduleOnce(
      "c",
      [&](float) {
        // The first run makes c 1 and puts the key back with a callback that only counts, so the
        // second run ends the chain at 2. The inner callback refers to the test's own c, not to
        // the outer closure, so it does not matter if that one is gone by then.
        if (++c < 3)
          layer->scheduleOnce(
              "c", [&c](float) { ++c; }, 0.1f);
      },
      0.1f);
  frames(60);
  EXPECT_EQ(c, 2);
}

TEST_F(CoreTest, TimersAndActionsWaitUntilTheirNodeRuns) {
  auto scene = Scene::create();
  auto* layer = scene->addChild(Node::make<NamedLayer>());
  int fired = 0;
  layer->scheduleOnce(
      "reg", [&](float) { ++fired; }, 0.1f);
  layer->runAction(moveTo(0.1f, {50, 0}));
  // Ticks advance the director even with no scene running, so this half second would be enough to
  // finish both the timer and the move if they did not wait.
  frames(30);  // the scene is built but not running
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(layer->position(), Vec2(0, 0));
  director().runWithScene(std::move(scene));
  // Six frames are the full 0.1 s, counted from the moment the scene starts to run.
  frames(6);
  EXPECT_EQ(fired, 1);
  EXPECT_FLOAT_EQ(layer->positionX(), 50);
}

TEST_F(CoreTest, PausedDirectorFreezesTimersAndActions) {
  Node* layer = start();
  int fired = 0;
  layer->schedule(
      "t", [&](float) { ++fired; }, 0.1f);
  layer->runAction(moveBy(1.0f, {60, 0}));
  frames(6);
  EXPECT_EQ(fired, 2);  // at 0 and 0.1
  director().pause();
  frames(60);
  EXPECT_EQ(fired, 2);
  // 60 units in one second is one unit a frame: 6 before the pause and 12 after six more frames.
  // If the 60 paused frames counted, the move would already have reached 60.
  EXPECT_NEAR(layer->positionX(), 6, 1e-3);
  director().resume();
  frames(6);
  EXPECT_EQ(fired, 3);
  EXPECT_NEAR(layer->positionX(), 12, 1e-3);
}

TEST_F(CoreTest, FrameOrderIsActionsThenTimersThenUpdates) {
  // update() writes through log, so the pointer has to be set before the first frame runs.
  struct Ticker : Node {
    std::vector<std::string>* log;
    void update(float) override { log->push_back("update"); }
  };
  Node* layer = start();
  std::vector<std::string> order;
  auto ticker = std::make_unique<Ticker>();
  ticker->log = &order;
  Ticker* t = layer->addChild(std::move(ticker));
  // The update, the timer and the action are registered in the reverse of the expected order, so
  // running them in order of registration would fail the test.
  t->scheduleUpdate();
  t->schedule(
      "timer", [&](float) { order.push_back("timer"); }, 0);
  t->runAction(callFunc([&] { order.push_back("action"); }));
  frames(1);
  EXPECT_EQ(order, (std::vector<std::string>{"action", "timer", "update"}));
}

// Actions -----------------------------------------------------------------------

TEST_F(CoreTest, SequenceHandsLeftoverTimeToTheNextStep) {
  Node* layer = start();
  Node* n = layer->addChild(Node::create());
  n->runAction(sequence(moveTo(0.1f, {10, 0}), moveTo(0.1f, {10, 20}), scaleTo(0, 3)));
  director().tick(0.15);  // 0.05 into the second move
  // The first move must be brought to its exact end, x = 10, before the remaining 0.05 s goes to
  // the second, which is then halfway to y = 20.
  EXPECT_NEAR(n->positionX(), 10, 1e-4);
  EXPECT_NEAR(n->positionY(), 10, 1e-4);
  director().tick(0.05);  // ends the second move exactly; the instant scale follows in the same frame
  EXPECT_NEAR(n->positionY(), 20, 1e-4);
  EXPECT_FLOAT_EQ(n->scale(), 3);
  // The count drops in the same tick that ends the last step, without waiting for another frame.
  EXPECT_EQ(n->numberOfRunningActions(), 0u);
}

// With a duration of 0 there is no fraction elapsed / duration to compute, so such actions have to
// go straight to their end value.
TEST_F(CoreTest, ZeroDurationActionsTakeTheirFinalValueAtTheFirstStep) {
  Node* layer = start();
  Node* n = layer->addChild(Node::create());
  n->runAction(moveTo(0, {5, 6}));
  n->runAction(scaleTo(0, 0.5f, 2));
  n->runAction(rotateTo(0, 90));
  n->runAction(fadeTo(0, 10));
  EXPECT_EQ(n->position(), Vec2(0, 0));  // nothing before the first frame
  frames(1);
  EXPECT_EQ(n->position(), Vec2(5, 6));
  EXPECT_FLOAT_EQ(n->scaleX(), 0.5f);
  EXPECT_FLOAT_EQ(n->scaleY(), 2);
  EXPECT_FLOAT_EQ(n->rotation(), 90);
  EXPECT_EQ(n->opacity(), 10);
  EXPECT_EQ(n->numberOfRunningActions(), 0u);
}

TEST_F(CoreTest, RotateToTurnsTheShortWay) {
  // halfway is the angle after half the duration, and it may leave the range 0 to 360. From 350 to
  // 10 the turn adds 20 and passes 360; from 0 to 270 it takes off 90 and passes -45.
  struct Case {
    float from, to, halfway;
  } cases[] = {{350, 10, 360}, {10, 350, 0}, {0, -5, -2.5f}, {-5, 5, 0}, {0, 270, -45}};
  Node* layer = start();
  for (const Case& c : cases) {
    Node* n = layer->addChild(Node::create());
    n->setRotation(c.from);
    n->runAction(rotateTo(0.2f, c.to));
    director().tick(0.1);
    EXPECT_NEAR(n->rotation(), c.halfway, 1e-3) << c.from << " -> " << c.to;
    director().tick(0.1);
    // The end is the angle asked for, not the one the short turn arrives at: 0 to 270 runs towards
    // -90 but must finish as exactly 270.
    EXPECT_FLOAT_EQ(n->rotation(), c.to);
  }
}

TEST_F(CoreTest, RepeatCountsWholeRunsAndKeepsPhase) {
  Node* layer = start();
  Node* n = layer->addChild(Node::create());
  int calls = 0;
  n->runAction(repeat(sequence(delay(0.25f), callFunc([&] { ++calls; })), 3));
  director().tick(0.6);  // two runs end inside this step; the leftover starts the third
  EXPECT_EQ(calls, 2);
  // The third run already has 0.1 s from the step before, and 0.15 s more completes its 0.25 s.
  director().tick(0.15);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(n->numberOfRunningActions(), 0u);

  // The largest count is "in effect for ever".
  Node* m = layer->addChild(Node::create());
  int loops = 0;
  // One loop lasts 3 × 0.2 + 3 = 3.6 s, or 216 frames.
  m->runAction(repeat(sequence(rotateTo(0.2f, -5), rotateTo(0.2f, 5), rotateTo(0.2f, 0), delay(3),
                               callFunc([&] { ++loops; })),
                      4294967295u));
  // 36 s is exactly ten loops of 3.6 s, so the tenth call falls on the last frame. Time lost at
  // the seams between runs would leave the count at 9.
  frames(60 * 36);
  EXPECT_EQ(loops, 10);
  EXPECT_EQ(m->numberOfRunningActions(), 1u);
}

TEST_F(CoreTest, ZeroLengthLoopsRunOncePerFrameInsteadOfSpinning) {
  Node* layer = start();
  Node* n = layer->addChild(Node::create());
  int forever = 0, counted = 0;
  // A run of zero length uses up none of the step, so passing the leftover time on to the next run
  // would never end. One run per frame is the rule that breaks this loop.
  n->runAction(repeatForever(callFunc([&] { ++forever; })));
  // The same rule has to hold when the zero length is the sum of a sequence's parts.
  n->runAction(repeat(sequence(delay(0), callFunc([&] { ++counted; })), 4294967295u));
  frames(5);
  EXPECT_EQ(forever, 5);
  EXPECT_EQ(counted, 5);
}

TEST_F(CoreTest, RemovingTheTargetFromItsOwnCallbackIsSafe) {
  Node* layer = start();
  Node* n = layer->addChild(Node::create());
  NodeRef<Node> ref = n->ref();
  bool after = false;
  // Timers run after actions in a frame, so this one would set after in the very frame in which
  // the action removes the node.
  n->schedule(
      "t", [&](float) { after = true; }, 0);
  // Both the next step of this sequence and the timer write to after, so one flag shows whether
  // either outlived the removal.
  n->runAction(sequence(callFunc([n] { n->removeFromParent(); }), callFunc([&] { after = true; })));
  // A second, unfinished action on the same node: the total of 0 below shows that removal drops it
  // too.
  n->runAction(moveBy(1, {1, 1}));
  frames(1);
  EXPECT_FALSE(after);  // the rest of the sequence and the node's timer are gone
  EXPECT_FALSE(ref);
  EXPECT_EQ(layer->childCount(), 0u);
  EXPECT_EQ(director().actions().totalCount(), 0u);
  EXPECT_EQ(director().scheduler().timerCount(), 0u);

  // The simpler way out: the node removes itself as the last step of a sequence, 0.1 s or six
  // frames in.
  Node* s = layer->addChild(Node::create());
  s->runAction(sequence(delay(0.1f), removeSelf()));
  frames(6);
  EXPECT_EQ(layer->childCount(), 0u);
}

TEST_F(CoreTest, RemovedNodesAreFreedBetweenFramesNotInsideTheCallback) {
  // The destructor reports through a pointer, so the flag must be set up before the node joins the
  // tree and must outlive it.
  struct Watched : Node {
    bool* freed;
    ~Watched() override { *freed = true; }
  };
  Node* layer = start();
  // freedDuringCallback starts as true so that the test also fails if the callback does not run at
  // all.
  bool freed = false, freedDuringCallback = true;
  int childTimer = 0;
  auto w = std::make_unique<Watched>();
  w->freed = &freed;
  Watched* node = layer->addChild(std::move(w));
  Node* child = node->addChild(Node::create());
  NodeRef<Node> childRef = child->ref();
  // Due at 0.05 s, which is frame 3, and scheduled before the child's timer, so the removal comes
  // first within that frame.
  node->scheduleOnce(
      "bye",
      [&](float) {
        node->removeFromParent();
        EXPECT_FALSE(childRef);   // the whole subtree is stopped at once...
        node->setPosition(1, 2);  // ...but still safe to touch
        freedDuringCallback = freed;
      },
      0.05f);
  // Due later in the same frame as the removal: it must not fire then.
  child->schedule(
      "t", [&](float) { ++childTimer; }, 0);
  frames(3);
  EXPECT_FALSE(freedDuringCallback);
  EXPECT_TRUE(freed);
  EXPECT_EQ(childTimer, 2);  // frames 1 and 2 only
}

TEST_F(CoreTest, AnimateShowsEachFrameOnTime) {
  Node* layer = start();
  auto sprite = Sprite::create();
  sprite->setImage("still.png");
  Sprite* s = layer->addChild(std::move(sprite));
  Animation anim;
  anim.frames = {"f1.png", "f2.png", "f3.png"};
  anim.delayPerFrame = 0.1f;
  // The first picture replaces the current one as soon as the action starts, so the action has to
  // remember "still.png" before that.
  anim.restoreOriginalFrame = true;
  s->runAction(animate(anim));
  EXPECT_EQ(s->imageFile(), "f1.png");  // the first frame shows at once
  std::vector<std::string> shown;
  // Three pictures of 0.1 s take 18 frames; 20 leave room to see the original come back.
  for (int i = 0; i < 20; ++i) {
    frames(1);
    // Only changes are kept, so the list shows the order of the pictures and not how long each one
    // stayed.
    if (shown.empty() || shown.back() != s->imageFile()) shown.push_back(s->imageFile());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"f1.png", "f2.png", "f3.png", "still.png"}));
}

// Tree and transforms ---------------------------------------------------------------

TEST_F(CoreTest, ChildrenDrawByZOrderThenInsertion) {
  Node* layer = start();
  Node* a = layer->addChild(Node::create(), 1);
  Node* b = layer->addChild(Node::create(), 0);
  Node* c = layer->addChild(Node::create(), 1);
  Node* d = layer->addChild(Node::create(), -1);
  EXPECT_EQ(layer->children(), (std::vector<Node*>{d, b, a, c}));
  // The list is in order again straight after the call, without a frame in between; b, now the
  // highest, is drawn last and so in front.
  b->setZOrder(5);
  EXPECT_EQ(layer->children(), (std::vector<Node*>{d, a, c, b}));
}

TEST_F(CoreTest, ChildByTagFindsTheFirstAddedAndFollowsRemovalAndRetagging) {
  Node* layer = start();
  Node* first = layer->addChild(Node::create(), 0, 7);
  Node* second = layer->addChild(Node::create(), 0, 7);
  // children() would list this one first, so a lookup in drawing order would return it instead of
  // first.
  Node* third = layer->addChild(Node::create(), -5, 7);  // drawn first, added last
  EXPECT_EQ(layer->childByTag(7), first);
  layer->removeChild(first);
  EXPECT_EQ(layer->childByTag(7), second);
  second->setTag(8);
  EXPECT_EQ(layer->childByTag(7), third);
  EXPECT_EQ(layer->childByTag(8), second);
  third->setTag(8);
  EXPECT_EQ(layer->childByTag(7), nullptr);
  EXPECT_EQ(layer->childByTag(8), second);  // second was added before third
  // Second and third both carry tag 8 here; one call removes a single match, the one added first.
  layer->removeChildByTag(8);
  EXPECT_EQ(layer->childByTag(8), third);

  Node* named = layer->addChild(Node::create());
  named->setName("playButton");
  EXPECT_EQ(layer->childByName("playButton"), named);
  named->removeFromParent();
  EXPECT_EQ(layer->childByName("playButton"), nullptr);
  EXPECT_EQ(layer->childByTag(kNoTag), nullptr);
}

TEST_F(CoreTest, SqueezedLayerMapsPointsAboutItsCentre) {
  Node* layer = start();
  // The layer scales about its centre at y = 512. The top edge lands at 512 + 512 × 0.8 = 921.6
  // and the bottom edge at 512 - 512 × 0.8 = 102.4, while x stays as it was.
  layer->setScaleY(0.8f);
  Node* child = layer->addChild(Node::create());
  child->setPosition(384, 1024);
  EXPECT_NEAR(child->convertToWorldSpace({0, 0}).y, 921.6f, 1e-3);
  child->setPosition(384, 0);
  EXPECT_NEAR(child->convertToWorldSpace({0, 0}).y, 102.4f, 1e-3);
  EXPECT_NEAR(child->convertToWorldSpace({0, 0}).x, 384, 1e-3);
  // And back: a touch at the drawn point lands on the layer point.
  Vec2 p = layer->convertToNodeSpace({100, 921.6f});
  EXPECT_NEAR(p.x, 100, 1e-3);
  EXPECT_NEAR(p.y, 1024, 1e-3);
  Rect box = layer->boundingBox();
  EXPECT_NEAR(box.minY(), 102.4f, 1e-3);
  EXPECT_NEAR(box.maxY(), 921.6f, 1e-3);
  EXPECT_NEAR(box.size.width, 768, 1e-3);

  // A layer inside the squeezed layer, squeezed the same way (a popup over a screen).
  auto popup = Layer::create();
  popup->setScaleY(0.8f);
  Layer* inner = layer->addChild(std::move(popup), 1000, 333);
  // The inner squeeze takes 1024 to 921.6 in the outer layer, and the outer squeeze then acts on
  // that result, again about 512.
  Vec2 top = inner->convertToWorldSpace({384, 1024});
  EXPECT_NEAR(top.y, 512 + (921.6f - 512) * 0.8f, 1e-3);  // 839.68
  Vec2 local = inner->convertToNodeSpace({384, 839.68f});
  EXPECT_NEAR(local.y, 1024, 1e-2);
}

TEST_F(CoreTest, BoundingBoxesUnderRotationScaleAndAnchor) {
  // position is where the anchor point lands. With anchor (0.5, 1) and a y scale of 2, the 50 high
  // node reaches from 300 down to 200. At 45 degrees both sides of the 100 × 50 box become (100 +
  // 50) × 0.7071 = 106.066, and a scale of 0 leaves an empty box at the position.
  struct Case {
    Size size;
    Vec2 anchor, position;
    float sx, sy, rotation;
    Rect box;
  } cases[] = {
      {{100, 50}, {0.5f, 0.5f}, {200, 300}, 1, 1, 0, {150, 275, 100, 50}},
      {{100, 50}, {0, 0}, {200, 300}, 2, 0.5f, 0, {200, 300, 200, 25}},
      {{100, 50}, {0.5f, 1}, {200, 300}, 1, 2, 0, {150, 200, 100, 100}},
      {{100, 50}, {0.5f, 0.5f}, {200, 300}, 1, 1, 90, {175, 250, 50, 100}},
      {{100, 100}, {0.5f, 0.5f}, {0, 0}, 1, 1, 45, {-70.7107f, -70.7107f, 141.421f, 141.421f}},
      {{100, 50}, {0.5f, 0.5f}, {0, 0}, 1, 1, 45, {-53.033f, -53.033f, 106.066f, 106.066f}},
      {{100, 50}, {0.5f, 0.5f}, {10, 10}, 0, 0, 0, {10, 10, 0, 0}},
  };
  Node* layer = start();
  for (const Case& c : cases) {
    Node* n = layer->addChild(Node::create());
    n->setContentSize(c.size);
    n->setAnchorPoint(c.anchor);
    n->setPosition(c.position);
    n->setScale(c.sx, c.sy);
    n->setRotation(c.rotation);
    Rect b = n->boundingBox();
    EXPECT_NEAR(b.minX(), c.box.minX(), 1e-3) << c.rotation;
    EXPECT_NEAR(b.minY(), c.box.minY(), 1e-3) << c.rotation;
    EXPECT_NEAR(b.size.width, c.box.size.width, 1e-3) << c.rotation;
    EXPECT_NEAR(b.size.height, c.box.size.height, 1e-3) << c.rotation;
  }
}

TEST_F(CoreTest, RotationIsClockwiseAndNestedConversionsRoundTrip) {
  Node* layer = start();
  Node* outer = layer->addChild(Node::create());
  outer->setPosition(100, 100);
  outer->setRotation(90);
  // A point one unit along local +x turns clockwise onto world -y.
  Vec2 p = outer->convertToWorldSpace({1, 0});
  EXPECT_NEAR(p.x, 100, 1e-5);
  EXPECT_NEAR(p.y, 99, 1e-5);

  // An uneven scale above a rotated node also shears what is inside it, so the way back has to
  // undo the whole chain of transforms, not just an angle and a scale.
  layer->setScale(1, 0.8f);
  Node* inner = outer->addChild(Node::create());
  inner->setContentSize({560, 620});
  inner->setAnchorPoint({0.5f, 0.5f});
  inner->setPosition(30, -40);
  inner->setScale(0.38f);
  inner->setRotation(-30);
  for (Vec2 q : {Vec2{0, 0}, Vec2{290, 260}, Vec2{560, 620}}) {
    Vec2 back = inner->convertToNodeSpace(inner->convertToWorldSpace(q));
    EXPECT_NEAR(back.x, q.x, 1e-2);
    EXPECT_NEAR(back.y, q.y, 1e-2);
  }
  // The world box is the box of the world corners.
  Rect wb = inner->worldBoundingBox();
  Vec2 c = inner->convertToWorldSpace({560, 620});
  // The corner may lie right on the edge of the box, so the box is grown by 0.01 on every side to
  // allow for rounding.
  EXPECT_TRUE(Rect(wb.minX() - 0.01f, wb.minY() - 0.01f, wb.size.width + 0.02f, wb.size.height + 0.02f)
                  .containsPoint(c));
}

TEST_F(CoreTest, LayersAndScenesCoverTheDesignArea) {
  auto layer = Layer::create();
  EXPECT_EQ(layer->contentSize(), Size(768, 1024));
  // A layer's position means its lower left corner although its anchor is the centre. That lets a
  // layer at (0, 0) cover the screen and still scale about its middle.
  EXPECT_TRUE(layer->positionIsCorner());
  EXPECT_EQ(layer->anchorPoint(), Vec2(0.5f, 0.5f));
  auto scene = Scene::create();
  EXPECT_EQ(scene->className(), "");
  scene->addChild(Node::create());
  // A scene has no name of its own to give: it passes over the plain node and reports the child
  // that has a class name.
  scene->addChild(Node::make<NamedLayer>("MainScreen"));
  EXPECT_EQ(scene->className(), "MainScreen");
}

TEST_F(CoreTest, ExactFitScalesEachAxisOnItsOwn) {
  View view("v", {384, 768});
  // The factors are 384 / 768 = 0.5 across and 768 / 1024 = 0.75 down. So x is 96 / 0.5 = 192, and
  // 192 / 0.75 = 256 from the top is 1024 - 256 = 768 in GL.
  view.setDesignResolution(768, 1024, FitPolicy::ExactFit);
  Vec2 gl = view.viewToGL({96, 192});
  EXPECT_FLOAT_EQ(gl.x, 192);
  EXPECT_FLOAT_EQ(gl.y, 768);  // y flips: 192 px from the top is 3/4 of the way up
  Vec2 back = view.glToView(gl);
  EXPECT_FLOAT_EQ(back.x, 96);
  EXPECT_FLOAT_EQ(back.y, 192);
}

// Input ---------------------------------------------------------------------------

TEST_F(CoreTest, TouchesGoFrontMostFirstAndFollowTheClaim) {
  Node* layer = start();
  Node* back = layer->addChild(Node::create(), 0);
  // With equal z-order the later child is in front. The negative one lies behind the layer itself,
  // so its turn comes after the layer's.
  Node* front = layer->addChild(Node::create(), 0);
  Node* under = layer->addChild(Node::create(), -1);
  std::vector<std::string> heard;
  auto listen = [&](Node* n, std::string name, bool claim, bool swallow = false) {
    TouchListener l;
    // name and claim are copied because the handlers run long after listen() has returned; heard
    // belongs to the test and may be captured by reference.
    l.onBegan = [&heard, name, claim](Touch& t, Event&) {
      heard.push_back(name + ":began");
      return claim;
    };
    l.onMoved = [&heard, name](Touch&, Event&) { heard.push_back(name + ":moved"); };
    l.onEnded = [&heard, name](Touch& t, Event&) {
      heard.push_back(name + ":ended@" + std::to_string(static_cast<int>(t.location().x)));
    };
    l.swallowTouches = swallow;
    n->addTouchListener(std::move(l));
  };
  listen(under, "under", true);
  listen(back, "back", false);
  listen(front, "front", true);
  // The listeners are added in an order unlike the expected one, so the result has to come from
  // drawing order. back hears the start but does not claim it, and so gets neither the move nor
  // the end.
  listen(layer, "layer", true);
  touch(TouchPhase::Began, {10, 10});
  touch(TouchPhase::Moved, {20, 10});
  touch(TouchPhase::Ended, {30, 10});
  EXPECT_EQ(heard, (std::vector<std::string>{"front:began", "back:began", "layer:began", "under:began",
                                             "front:moved", "layer:moved", "under:moved", "front:ended@30",
                                             "layer:ended@30", "under:ended@30"}));
  // A swallowing claimer hides the touch from the ones behind it.
  heard.clear();
  // This second listener on the same node comes after the first. front claims without swallowing,
  // so the touch still reaches top, which then hides it from back, layer and under.
  listen(front, "top", true, true);
  touch(TouchPhase::Began, {10, 10});
  EXPECT_EQ(heard, (std::vector<std::string>{"front:began", "top:began"}));
}

TEST_F(CoreTest, ListenersDieWithTheirNode) {
  Node* layer = start();
  Node* a = layer->addChild(Node::create());
  Node* b = layer->addChild(Node::create());  // in front of a
  int aHeard = 0, bHeard = 0, keys = 0;
  TouchListener la;
  la.onBegan = [&](Touch&, Event&) {
    ++aHeard;
    return true;
  };
  a->addTouchListener(la);
  TouchListener lb;
  // The front listener removes the node behind it mid-dispatch: that one is never called.
  lb.onBegan = [&](Touch&, Event&) {
    ++bHeard;
    a->removeFromParent();
    return false;
  };
  b->addTouchListener(lb);
  KeyListener k;
  // The code is added up instead of stored, so a key delivered twice would show as a doubled sum.
  k.onReleased = [&](int code, Event&) { keys += code; };
  b->addKeyListener(k);
  EXPECT_EQ(director().events().listenerCount(), 3u);
  touch(TouchPhase::Began, {1, 1});
  EXPECT_EQ(bHeard, 1);
  EXPECT_EQ(aHeard, 0);
  // a's listener is gone at once; what remains is b's touch listener and its key listener.
  EXPECT_EQ(director().events().listenerCount(), 2u);
  director().events().dispatchKey(keys::kBack, false);
  // The local variable keys does not hide the namespace here, because a name before :: is looked
  // up among namespaces and types only.
  EXPECT_EQ(keys, keys::kBack);
  b->removeFromParent();
  director().events().dispatchKey(keys::kBack, false);
  touch(TouchPhase::Began, {1, 1});
  EXPECT_EQ(keys, keys::kBack);
  EXPECT_EQ(bHeard, 1);
  EXPECT_EQ(director().events().listenerCount(), 0u);
}

TEST_F(CoreTest, ListenersAddedDuringADispatchHearOnlyTheNextOne) {
  Node* layer = start();
  int late = 0;
  TouchListener first;
  first.onBegan = [&](Touch&, Event&) {
    TouchListener added;
    added.onBegan = [&](Touch&, Event&) {
      ++late;
      return false;
    };
    layer->addTouchListener(added);
    return false;
  };
  layer->addTouchListener(first);
  touch(TouchPhase::Began, {1, 1});
  EXPECT_EQ(late, 0);
  // This touch reaches the listener added by the first one, and first adds yet another, which
  // again has to wait; so late becomes 1 and not 2.
  touch(TouchPhase::Began, {1, 1});
  EXPECT_EQ(late, 1);
  director().events().setEnabled(false);
  touch(TouchPhase::Began, {1, 1});
  EXPECT_EQ(late, 1);
}

// Director ------------------------------------------------------------------------

TEST_F(CoreTest, SceneReplacedFromATouchHandlerSwapsAfterTheDispatch) {
  Node* layer = start("MainScreen");
  NodeRef<Node> old = layer->ref();
  int later = 0;
  TouchListener l;
  l.onBegan = [&](Touch&, Event&) {
    auto next = Scene::create();
    next->addChild(Node::make<NamedLayer>("LevelScreen"));
    director().replaceScene(std::move(next));
    EXPECT_EQ(director().runningScene()->className(), "MainScreen");  // not yet
    return true;
  };
  l.onEnded = [&](Touch&, Event&) { ++later; };
  layer->addTouchListener(l);
  touch(TouchPhase::Began, {5, 5});
  EXPECT_EQ(director().runningScene()->className(), "LevelScreen");
  EXPECT_FALSE(old);
  // The claim belonged to a listener of the old scene. It went with its layer, so the end of this
  // touch must not reach it.
  touch(TouchPhase::Ended, {5, 5});
  EXPECT_EQ(later, 0);
  frames(1);
  EXPECT_EQ(trace_.scenes, (std::vector<std::string>{"MainScreen", "LevelScreen"}));
}

TEST_F(CoreTest, SceneReplacedFromATimerOrCallFuncSwapsBetweenFrames) {
  Node* layer = start("SplashScreen");
  int sameFrame = 0;
  // Scheduled before "other", so on frame 120 the request for a new scene is made while a timer of
  // the old scene is still to run.
  layer->scheduleOnce(
      "Replace",
      [&](float) {
        auto next = Scene::create();
        next->addChild(Node::make<NamedLayer>("MainScreen"));
        director().replaceScene(std::move(next));
      },
      2.0f);
  layer->schedule(
      "other", [&](float) { ++sameFrame; }, 0);
  frames(120);
  EXPECT_EQ(director().runningScene()->className(), "MainScreen");
  EXPECT_EQ(sameFrame, 120);  // the old scene finished its frame, then stopped

  Node* main = director().runningScene()->children()[0];
  // The last callFunc follows the request within the same step of the sequence. It still runs,
  // which takes sameFrame from 120 to 121, because the swap waits for the end of the frame.
  main->runAction(sequence(delay(0.5f), callFunc([] {
                             auto next = Scene::create();
                             next->addChild(Node::make<NamedLayer>("ModeScreen"));
                             director().replaceScene(std::move(next));
                           }),
                           callFunc([&] { ++sameFrame; })));
  frames(30);
  EXPECT_EQ(director().runningScene()->className(), "ModeScreen");
  EXPECT_EQ(sameFrame, 121);
  EXPECT_EQ(trace_.scenes, (std::vector<std::string>{"SplashScreen", "MainScreen", "ModeScreen"}));
}

TEST_F(CoreTest, FadeStopsTheOldSceneAtOnceAndFreesItAtTheEnd) {
  Node* layer = start("LevelScreen");
  NodeRef<Node> old = layer->ref();
  int oldTimer = 0, touches = 0;
  layer->schedule(
      "t", [&](float) { ++oldTimer; }, 0);
  std::vector<std::pair<std::string, bool>> started;
  // Set after start(), so the list holds the scenes that begin from here on and not "LevelScreen".
  director().onSceneStarted = [&](const Scene& s, bool fade) { started.emplace_back(s.className(), fade); };

  auto next = Scene::create();
  Node* fresh = next->addChild(Node::make<NamedLayer>("MainScreen"));
  TouchListener l;
  l.onBegan = [&](Touch&, Event&) {
    ++touches;
    return false;
  };
  fresh->addTouchListener(l);
  director().replaceScene(std::move(next), 0.5f);
  EXPECT_FALSE(director().inTransition());  // asked between frames: it starts with the next one
  frames(1);
  ASSERT_TRUE(director().inTransition());
  EXPECT_EQ(started, (std::vector<std::pair<std::string, bool>>{{"MainScreen", true}}));
  EXPECT_EQ(oldTimer, 0);  // stopped before that frame's timers
  EXPECT_TRUE(fresh->isRunning());
  EXPECT_FALSE(layer->isRunning());
  // The old layer has stopped but is not removed: its NodeRef still holds, and its scene is kept
  // by the director to be drawn during the first half.
  EXPECT_EQ(director().outgoingScene(), old->parent());
  director().events().setEnabled(true);  // a screen switching dispatch on mid-fade
  touch(TouchPhase::Began, {1, 1});
  EXPECT_EQ(touches, 0);  // input is off while fading

  // Darkness rises over the first half and falls over the second; the old scene lives until the end.
  for (int frame = 2; frame <= 30; ++frame) {
    frames(1);
    // The fade of 0.5 s is 30 frames, the first of which has already run. At frame 6, p is 0.2 and
    // the darkness 0.4; at frame 15 it peaks at 1; at frame 24, p is 0.8 and the darkness 0.4
    // again. Frame 30 ends the fade and is checked after the loop.
    double p = frame / 30.0;
    if (frame < 30) {
      EXPECT_NEAR(director().transitionDarkness(), p < 0.5 ? 2 * p : 2 * (1 - p), 1e-4) << frame;
      EXPECT_TRUE(old) << frame;
      // The old scene is drawn while the screen darkens, the new one while it brightens.
      EXPECT_EQ(director().outgoingScene() != nullptr, p < 0.5) << frame;
    }
  }
  EXPECT_FALSE(director().inTransition());
  EXPECT_EQ(director().transitionDarkness(), 0);
  EXPECT_FALSE(old);
  EXPECT_EQ(oldTimer, 0);
  // Input works again without anyone switching it on after the fade.
  touch(TouchPhase::Began, {1, 1});
  EXPECT_EQ(touches, 1);
}

TEST_F(CoreTest, EndPauseAndTime) {
  start();
  frames(60);
  EXPECT_NEAR(director().time(), 1.0, 1e-9);
  EXPECT_EQ(director().frames(), 60u);
  // Both the end and its status can be read at once, with no further tick.
  director().end(3);
  EXPECT_TRUE(director().hasEnded());
  EXPECT_EQ(director().exitStatus(), 3);
}

// Engine --------------------------------------------------------------------------

TEST_F(CoreTest, LogLinesReachTheTraceAndTheSeedRepeats) {
  log("classic%d", 1);
  // The tag is put in front of the formatted text with a colon and a space.
  logTagged("main", "JNI_OnLoad %s", "called");
  EXPECT_EQ(trace_.lines, (std::vector<std::string>{"classic1", "main: JNI_OnLoad called"}));
  std::uint32_t a = random32(), b = random32();
  // The old engine goes first because an assignment alone would build the new one while the old
  // one is still alive. The new engine has no trace set, so its log lines would not reach trace_.
  engine_.reset();
  engine_ = std::make_unique<Engine>(parts());
  EXPECT_EQ(random32(), a);
  EXPECT_EQ(random32(), b);
}

TEST(CoreAssets, CandidatesTryTheEnvironmentThenTheInstallThenBesideTheProgramThenTheBuild) {
  const std::filesystem::path dir = programFile().parent_path();
  setenv("TUNEPOP_ASSETS", "/somewhere/assets", 1);
  auto paths = Engine::assetFolderCandidates();
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], "/somewhere/assets");
  // Just the last two folder names are checked, since what stands before them depends on where the
  // test program lies.
  EXPECT_EQ(paths[1].filename(), "tunepop");
  EXPECT_EQ(paths[1].parent_path().filename(), "share");
  EXPECT_EQ(paths[2], dir / "assets");
  EXPECT_EQ(paths[3], TUNEPOP_ASSET_DIR);
  // Cleared so that the next call sees no variable and later tests are not affected. An unset
  // variable adds no entry, which leaves three.
  unsetenv("TUNEPOP_ASSETS");
  EXPECT_EQ(Engine::assetFolderCandidates().size(), 3u);
  // Only folders that exist are searched: here, in the build tree, the build's own.
  EXPECT_EQ(Engine::defaultAssetPaths(), std::vector<std::filesystem::path>{TUNEPOP_ASSET_DIR});
}

TEST(CoreAssets, TheBuildsFolderServesOnlyProgramsOfTheBuildTree) {
  // The build folder is taken to be the parent of the asset folder, so the paths below fit
  // whatever build tree the test was compiled in.
  const std::filesystem::path build = std::filesystem::path(TUNEPOP_ASSET_DIR).parent_path();
  const std::filesystem::path built = build / "assets";
  struct Case {
    std::filesystem::path program;
    std::vector<std::filesystem::path> folders;
  };
  // The list of cases lives until the loop ends, so binding references to its members is valid.
  for (const auto& [program, folders] : {
           // The relative folder starts from the program's own folder: from build/app,
           // "../share/tunepop" becomes build/share/tunepop, with the ".." already resolved. The
           // build's folder follows as second choice because the program lies inside the build.
           Case{build / "app" / "tunepop", {build / "share" / "tunepop", built}},
           Case{"/opt/game/games/tunepop", {"/opt/game/share/tunepop"}},
           // a folder whose name only begins like the build's is not inside it
           Case{build.string() + "-copy/games/tunepop", {build.string() + "-copy/share/tunepop"}},
           Case{"", {built}},
       }) {
    // These paths need not exist, as ownFolders is compared on the names alone. An empty program
    // path gives no installed folder and leaves just the build's own.
    EXPECT_EQ(ownFolders(program, "../share/tunepop", built), folders) << program;
  }
}

}  // namespace
