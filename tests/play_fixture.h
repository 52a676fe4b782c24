#pragma once

// A play scene on the virtual clock: the game launched headless with a fixed seed, then
// the mode under test started directly, as the level selection would.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/game_application.h"
#include "app/globals.h"
#include "app/screen.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/events.h"
#include "engine/headless/headless.h"
#include "launch_fixture.h"

class PlayFixture : public ::testing::Test {
 public:
  using json = nlohmann::json;
  /// The first node with this name in the tree n, depth first; null when none.
  static json findIn(const json& n, const std::string& name) {
    if (n.value("name", "") == name) return n;
    if (n.contains("children"))
      for (const json& c : n["children"]) {
        json hit = findIn(c, name);
        if (!hit.is_null()) return hit;
      }
    return nullptr;
  }

 protected:
  static constexpr double kFrame = 1.0 / 60;

  void SetUp() override {
    launch::restartGlobals();  // a launch stands for a new process
    engine::Options options;
    options.headless = true;
    options.seed = 20261222;
    h = std::make_unique<engine::Headless>(options, /*memoryStore=*/true);
    h->launch(app);
    h->takeEvents();
  }

  /// Starts a mode at a level, as the level selection would, and (unless told not to)
  /// waits until it takes input, 0.1 s after its build.
  template <class Mode>
  void start(int level, bool waitForInput = true) {
    sublevelNo = level;
    engine::director().replaceScene(Screen::scene<Mode>());
    h->step(kFrame);
    if (waitForInput) h->step(0.12);
    h->takeEvents();
  }
  /// Runs whole frames.
  void frames(int n) { h->step(n * kFrame); }
  void seconds(double s) { h->step(s); }

  /// The first node with this name in the running scene's tree, depth first; null when none.
  json node(const std::string& name) const { return findIn(h->tree(), name); }
  static engine::Vec2 centre(const json& n) {
    const json& b = n["box"];
    return {(b[0].get<float>() + b[2].get<float>()) / 2, (b[1].get<float>() + b[3].get<float>()) / 2};
  }
  void tapNode(const json& n) {
    ASSERT_FALSE(n.is_null());
    engine::Vec2 c = centre(n);
    h->tap(c.x, c.y);
  }
  void tapNamed(const std::string& name) { tapNode(node(name)); }

  /// The balloons, in tag order.
  std::vector<json> balloons() const {
    std::vector<json> out;
    json layer = node("balloonLayer");
    if (layer.is_null() || !layer.contains("children")) return out;
    for (const json& c : layer["children"])
      if (c.contains("tag") && c["tag"].get<int>() > 0) out.push_back(c);
    std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return a["tag"] < b["tag"]; });
    return out;
  }
  json balloonTagged(int tag) const {
    for (const json& b : balloons())
      if (b["tag"] == tag) return b;
    return nullptr;
  }
  /// The scripted player's choice: the unpopped target (opacity 250) with the lowest tag.
  json currentTarget() const {
    for (const json& b : balloons())
      if (b["opacity"] == 250) return b;
    return nullptr;
  }
  int balloonsMade() const {
    int most = 0;
    for (const json& b : balloons()) most = std::max(most, b["tag"].get<int>());
    return most;
  }

  static std::vector<json> ofType(const json& events, const std::string& type) {
    std::vector<json> out;
    for (const json& e : events)
      if (e["type"] == type) out.push_back(e);
    return out;
  }
  static std::vector<std::string> sounds(const json& events) {
    std::vector<std::string> out;
    for (const json& e : ofType(events, "sound")) out.push_back(e["file"]);
    return out;
  }
  static bool played(const json& events, const std::string& file) {
    for (const std::string& s : sounds(events))
      if (s == file) return true;
    return false;
  }
  static std::vector<std::string> storedKeys(const json& events) {
    std::vector<std::string> out;
    for (const json& e : ofType(events, "store")) out.push_back(e["key"]);
    return out;
  }
  /// A new best is celebrated ("clap.mp3") before it is written under key; false when
  /// either is missing.
  static bool clapsBeforeStoring(const json& events, const std::string& key) {
    int clap = -1, write = -1;
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
      const json& e = events[i];
      if (clap < 0 && e["type"] == "sound" && e["file"] == "clap.mp3") clap = i;
      if (write < 0 && e["type"] == "store" && e["key"] == key) write = i;
    }
    return clap >= 0 && write >= 0 && clap < write;
  }
  int stored(const char* key) const { return engine::store().getInt(key); }
  float scaleOf(const std::string& name) const { return node(name)["scaleX"].get<float>(); }
  std::string textOf(const std::string& name) const { return node(name)["text"].get<std::string>(); }

  /// Taps NEXT and waits for the first rows.
  void leaveIntro() {
    tapNamed("nextButton");
    seconds(1.05);
  }

  GameApplication app;
  std::unique_ptr<engine::Headless> h;
};
