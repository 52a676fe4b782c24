// The seven balloon colours with their colour marks, drawn by the game and measured through
// simulations of protanopia, deuteranopia and tritanopia (tests/colour_vision.py).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/settings.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/sprite.h"
#include "engine/headless/headless.h"
#include "launch_fixture.h"
#include "modes/play_scene.h"

namespace {

/// The play scenes' own way of marking a balloon.
struct Marks : PlayScene {
  using PlayScene::addColorMark;
  using PlayScene::balloonFile;
  using PlayScene::kColorMarkTag;
};

/// Seven balloons at the size the column modes play them, on the game's background.
struct Balloons : engine::Application {
  bool onLaunchFinished() override {
    engine::Director& d = engine::director();
    if (!d.view()) d.setView(engine::Engine::current().views().createView("colours"));
    d.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
    d.setDisplayStats(false);
    auto scene = engine::Scene::create();
    engine::Node* layer = scene->addChild(engine::Layer::create());
    auto bg = engine::Sprite::create("grey bg.png");
    bg->setPosition(384, 512);
    layer->addChild(std::move(bg));
    for (int picture = 1; picture <= 7; ++picture) {
      auto balloon = engine::Sprite::create(Marks::balloonFile(picture));
      balloon->setScale(0.38f);
      int row = (picture - 1) / 4, column = (picture - 1) % 4;
      balloon->setPosition(column * 180 + (row ? 180 : 114), 760 - row * 330);
      balloon->setName("balloon" + std::to_string(picture));
      Marks::addColorMark(balloon.get(), picture);
      layer->addChild(std::move(balloon));
    }
    d.runWithScene(std::move(scene));
    return true;
  }
  void onEnterBackground() override {}
  void onEnterForeground() override {}
};

/// A design-area box as pixels of the 768 × 1024 shot, y down.
nlohmann::json pixels(engine::Rect r) {
  return {r.minX(), 1024 - r.maxY(), r.maxX(), 1024 - r.minY()};
}

TEST(ColourVision, TheSevenColoursWithTheirMarksStayApartForEveryColourVisionDeficiency) {
  launch::TempDir dir;
  engine::Options options;
  options.headless = true;
  options.frame = engine::Size(768, 1024);
  engine::Headless h(options, /*memoryStore=*/true);
  setColorMarksOn(true);
  Balloons app;
  h.launch(app);
  h.step(0.1);

  nlohmann::json boxes = nlohmann::json::object();
  for (int picture = 1; picture <= 7; ++picture) {
    engine::Node* balloon = h.find("balloon" + std::to_string(picture));
    ASSERT_NE(balloon, nullptr);
    engine::Node* mark = balloon->childByTag(Marks::kColorMarkTag);
    ASSERT_NE(mark, nullptr) << picture;
    // A patch of the body clear of the mark, the shine and the rim (balloon frame, y up).
    engine::Vec2 low = balloon->convertToWorldSpace({250, 290});
    engine::Vec2 high = balloon->convertToWorldSpace({400, 420});
    boxes[std::to_string(picture)] = {
        {"body", pixels(engine::Rect(low.x, low.y, high.x - low.x, high.y - low.y))},
        {"mark", pixels(mark->worldBoundingBox())}};
  }
  std::string shot = (dir.path() / "balloons.png").string();
  std::string error;
  ASSERT_TRUE(h.screenshot(shot, error)) << error;
  std::string boxFile = (dir.path() / "boxes.json").string();
  std::ofstream(boxFile) << boxes.dump();
  setColorMarksOn(false);

  std::string command =
      "/usr/bin/python3 " TUNEPOP_SOURCE_DIR "/tests/colour_vision.py '" + shot + "' '" + boxFile + "' 2>&1";
  std::FILE* run = popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string report;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, run)) report += buffer;
  int status = pclose(run);
  EXPECT_EQ(status, 0) << report;
  // The margins, for the log.
  if (std::size_t at = report.rfind("closest pair"); at != std::string::npos)
    std::printf("colour vision: %s", report.substr(at).c_str());
  // All three deficiencies were measured.
  for (const char* kind : {"protanopia:", "deuteranopia:", "tritanopia:"})
    EXPECT_NE(report.find(kind), std::string::npos) << report;
}

}  // namespace
