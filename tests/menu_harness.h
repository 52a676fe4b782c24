#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "app/globals.h"
#include "app/screen.h"
#include "app/settings.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/node.h"
#include "engine/core/options.h"
#include "engine/headless/headless.h"

/// One frame of the virtual clock.
inline constexpr double kFrame = 1.0 / 60;

/// The tree name of an array member: member("modeBalloons", 3) is "modeBalloons[3]".
inline std::string member(const char* name, int index) {
  return std::string(name) + "[" + std::to_string(index) + "]";
}

/// One menu screen on the headless engine with a fixed seed and a store in memory; the
/// driver's events are gathered as they come, so a test can ask for them by type.
class MenuHarness {
 public:
  explicit MenuHarness(std::uint32_t seed = 7) : headless_(optionsFor(seed), true) {
    // The game always runs with the screen-fit rule on, and globals outlive a scene.
    isIphone5 = true;
    exitOpen = false;
    // The settings as the empty store holds them: effects on, marks off.
    loadSettings();
    // The view the game's launch would make: the portrait design area, stretched exactly.
    engine::Director& director = headless_.engine().director();
    director.setView(headless_.engine().views().createView("menus"));
    director.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
  }

  template <class T>
  void show() {
    headless_.engine().director().runWithScene(Screen::scene<T>());
    step(0);
  }

  void step(double seconds) {
    headless_.step(seconds);
    collect();
  }
  void key(int code = 6) {
    headless_.key(code);
    collect();
  }
  void tap(engine::Vec2 at) {
    headless_.tap(at.x, at.y);
    collect();
  }

  engine::Store& store() { return headless_.engine().store(); }
  engine::Headless& headless() { return headless_; }
  double time() const { return headless_.time(); }

  /// The screen layer of the running scene.
  engine::Node* screen() {
    engine::Scene* scene = headless_.engine().director().runningScene();
    return scene && scene->childCount() ? scene->children().front() : nullptr;
  }
  std::string screenClass() {
    engine::Node* layer = screen();
    return layer ? std::string(layer->className()) : std::string();
  }

  /// A named node of the running scene; the test fails when it is missing.
  engine::Node& node(std::string_view name) {
    engine::Node* found = headless_.find(name);
    if (!found) {
      ADD_FAILURE() << "no node named " << name;
      return stray<engine::Node>();
    }
    return *found;
  }
  template <class T>
  T& as(std::string_view name) {
    auto* typed = dynamic_cast<T*>(&node(name));
    if (!typed) {
      ADD_FAILURE() << name << " is not a " << typeid(T).name();
      return stray<T>();
    }
    return *typed;
  }

  engine::Rect box(std::string_view name) { return node(name).worldBoundingBox(); }
  /// Where a node's anchor lands on the screen.
  engine::Vec2 anchorOf(std::string_view name) {
    engine::Node& n = node(name);
    return n.parent() ? n.parent()->convertToWorldSpace(n.position()) : n.position();
  }
  engine::Vec2 centreOf(std::string_view name) {
    engine::Rect r = box(name);
    return {r.minX() + r.size.width / 2, r.minY() + r.size.height / 2};
  }

  /// The events of a type gathered since the last clear.
  std::vector<nlohmann::json> events(std::string_view type) const {
    std::vector<nlohmann::json> found;
    for (const auto& e : events_)
      if (e.value("type", "") == type) found.push_back(e);
    return found;
  }
  void clearEvents() { events_.clear(); }

 private:
  /// A detached node that a failed look-up hands back so the test can go on; never freed,
  /// so it outlives the engine.
  template <class T>
  static T& stray() {
    static T* none = new T();
    return *none;
  }
  static engine::Options optionsFor(std::uint32_t seed) {
    engine::Options options;
    options.headless = true;
    options.seed = seed;
    return options;
  }
  void collect() {
    for (auto& e : headless_.takeEvents()) events_.push_back(e);
  }

  engine::Headless headless_;
  std::vector<nlohmann::json> events_;
};

/// A point of the design area (on a 4-unit grid) inside `within` for which `wanted` holds;
/// the test fails when there is none.
inline engine::Vec2 pointWhere(engine::Rect within, const std::function<bool(engine::Vec2)>& wanted) {
  for (float y = within.minY() + 2; y < within.maxY(); y += 4)
    for (float x = within.minX() + 2; x < within.maxX(); x += 4)
      if (wanted({x, y}) && x >= 0 && x <= 768 && y >= 0 && y <= 1024) return {x, y};
  ADD_FAILURE() << "no such point";
  return {-1, -1};
}

/// Exactly one scene change since the last clear: to `name`, with `transition` ("none" or
/// "fade"), and it is the screen now running.
inline void expectOneScene(MenuHarness& m, const char* name, const char* transition) {
  auto scenes = m.events("scene");
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0]["name"], name);
  EXPECT_EQ(scenes[0]["transition"], transition);
  EXPECT_EQ(m.screenClass(), name);
}

/// A screen just shown asks for exactly one interstitial, at virtual time `at` (to the frame),
/// and none before.
inline void expectOneAdAt(MenuHarness& m, double at) {
  m.step(at - 0.05 - m.time());
  EXPECT_TRUE(m.events("host").empty());
  m.step(5);
  auto ads = m.events("host");
  ASSERT_EQ(ads.size(), 1u);
  EXPECT_EQ(ads[0]["method"], "ShowFullScreenAd");
  EXPECT_NEAR(ads[0]["t"].get<double>(), at, 2 * kFrame);
}
