#pragma once

// A fixture for the scrolling modes: the engine on its virtual clock with a fixed seed and a
// memory store, a mode scene running in it, and a scripted player that finds the current
// row's targets in the tree (opacity 250, lowest tags) and taps their box centres.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/screen.h"
#include "app/settings.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/label.h"
#include "engine/core/layer.h"
#include "engine/core/sprite.h"
#include "engine/headless/headless.h"

class ScrollingPlayer : public ::testing::Test {
 public:
  static constexpr double kFrame = 1.0 / 60;
  static constexpr int kTarget = 250;

  void SetUp() override {
    isIphone5 = true;  // as start-up sets it: the play area is squeezed to 80 %
    engine::Options options;
    options.seed = 20261222;
    headless = std::make_unique<engine::Headless>(options, /*memoryStore=*/true);
    loadSettings();  // as start-up reads them: from this test's empty store, the defaults
    // The view start-up would make: the portrait design area on the virtual frame.
    engine::Director& director = engine::director();
    director.setView(engine::Engine::current().views().createView("gameView"));
    director.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
  }

  template <class Mode>
  void start() {
    if (engine::director().runningScene())
      engine::director().replaceScene(Screen::scene<Mode>());
    else
      engine::director().runWithScene(Screen::scene<Mode>());
    headless->step(0.2);  // input is registered 0.1 s after the build
    headless->takeEvents();
  }

  engine::Node* find(const char* name) const { return headless->find(name); }
  engine::Node* layer() const { return find("balloonLayer"); }
  engine::Node* balloon(int tag) const { return layer()->childByTag(tag); }
  std::string text(const char* name) const {
    auto* label = dynamic_cast<engine::Label*>(find(name));
    return label ? label->text() : "<none>";
  }
  std::string image(engine::Node* node) const {
    auto* sprite = dynamic_cast<engine::Sprite*>(node);
    return sprite ? sprite->imageFile() : "";
  }

  /// Live balloons, lowest tag first.
  std::vector<engine::Node*> balloons() const {
    std::vector<engine::Node*> all(layer()->children().begin(), layer()->children().end());
    std::sort(all.begin(), all.end(), [](engine::Node* a, engine::Node* b) { return a->tag() < b->tag(); });
    return all;
  }
  int highestTag() const {
    int top = 0;
    for (engine::Node* b : layer()->children()) top = std::max(top, b->tag());
    return top;
  }
  /// The current row's unpopped targets: the lowest targets of one row (rows of `columns`).
  std::vector<engine::Node*> currentTargets(int columns) const {
    std::vector<engine::Node*> found;
    for (engine::Node* b : balloons()) {
      if (b->opacity() != kTarget) continue;
      if (!found.empty() && (b->tag() - 1) / columns != (found[0]->tag() - 1) / columns) break;
      found.push_back(b);
    }
    return found;
  }

  engine::Vec2 centre(engine::Node* node) const {
    engine::Rect box = node->worldBoundingBox();
    return {box.minX() + box.size.width / 2, box.minY() + box.size.height / 2};
  }
  bool onScreen(engine::Node* node) const {
    engine::Vec2 c = centre(node);
    return c.y > 0 && c.y < 1024;
  }
  void tap(engine::Node* node) {
    engine::Vec2 c = centre(node);
    headless->tap(c.x, c.y);
  }
  void frame() { headless->step(kFrame); }

  /// Taps NEXT and waits for the first rows.
  void leaveIntro() {
    tap(find("nextButton"));
    headless->step(1.1);
  }
  /// Leaves any mode's intro: Twister's heart and its flash first, then NEXT.
  void leaveAnyIntro() {
    if (engine::Node* heart = find("heartBalloon")) {
      tap(heart);
      headless->step(5.4);
    }
    leaveIntro();
  }

  /// Plays perfectly, one target per tap as soon as it is on screen, until `pops` targets
  /// have been popped in all; `pick` chooses which of the row's targets to tap.
  void popTargets(int pops, int columns, std::size_t pick = 0, double limitSeconds = 600) {
    double until = headless->time() + limitSeconds;
    while (popped < pops) {
      ASSERT_LT(headless->time(), until) << "the player got stuck at " << popped;
      std::vector<engine::Node*> targets = currentTargets(columns);
      if (!targets.empty()) {
        engine::Node* next = targets[std::min(pick, targets.size() - 1)];
        if (onScreen(next)) {
          tap(next);
          ASSERT_NE(next->opacity(), kTarget) << "a perfect tap did not pop";
          ++popped;
          continue;
        }
      }
      frame();
    }
  }

  /// Steps frame by frame until pred holds; false after `seconds`.
  bool stepUntil(const std::function<bool()>& pred, double seconds) {
    double until = headless->time() + seconds;
    while (headless->time() < until) {
      if (pred()) return true;
      frame();
    }
    return pred();
  }

  /// The scroll speed now, in design units a second (from one frame's move of the field).
  double scrollSpeed() {
    double before = layer()->positionY();
    frame();
    return (before - layer()->positionY()) / kFrame;
  }

  /// One speed tier's expectations at a pop count.
  struct TierCase {
    int pops;
    double speed;        ///< design units a second, 200 / D
    double rowInterval;  ///< seconds between rows from the generator
  };
  /// Plays up to each case's pop count in turn and checks the scroll speed and the row
  /// generator's interval there.
  void checkTiers(const std::vector<TierCase>& cases, int columns) {
    for (const TierCase& c : cases) {
      popTargets(c.pops, columns);
      headless->step(0.25);  // one scroll step has picked the tier
      EXPECT_NEAR(scrollSpeed(), c.speed, 1.0) << "at " << c.pops;
      // The generator may be mid-interval when its tier changes: time the second gap.
      double made[3];
      for (double& t : made) {
        int top = highestTag();
        ASSERT_TRUE(stepUntil([&] { return highestTag() > top; }, 2));
        t = headless->time();
      }
      EXPECT_NEAR(made[2] - made[1], c.rowInterval, 1.5 * kFrame) << "at " << c.pops;
    }
  }

  /// The events of one type since the last call (the others are dropped).
  nlohmann::json events(const char* type) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : headless->takeEvents())
      if (e.value("type", "") == type) out.push_back(e);
    return out;
  }
  static bool played(const nlohmann::json& sounds, const std::string& file) {
    for (const auto& e : sounds)
      if (e.value("file", "") == file) return true;
    return false;
  }

  std::unique_ptr<engine::Headless> headless;
  int popped = 0;
};
