#pragma once

// The entry points the fuzz targets feed, shared with the corpus test of the normal build.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/action.h"
#include "engine/core/application.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/events.h"
#include "engine/core/layer.h"
#include "engine/core/particles.h"
#include "engine/core/sprite.h"
#include "engine/headless/headless.h"
#include "engine/music/abc_reader.h"
#include "engine/music/midi_reader.h"
#include "engine/record/json_lines.h"
#include "engine/record/replay.h"

namespace fuzz {

/// The property-list particle loader on any bytes.
inline void particles(const std::uint8_t* data, std::size_t size) {
  engine::ParticleConfig config;
  std::string error;
  (void)engine::ParticleSystem::parseConfig(std::string(reinterpret_cast<const char*>(data), size), config,
                                            &error);
}

/// A replay file on any bytes.
inline void replay(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string error;
  (void)engine::parseReplay(in, error);
}

/// What every melody reading must hold: notes within MIDI's range and no more than the limit,
/// or no notes and one line of error.
inline void checkMelody(const engine::MelodyReading& reading) {
  if (reading.ok()) {
    const auto& notes = reading.melody.notes;
    if (notes.empty() || notes.size() > engine::kMaxMelodyNotes || !reading.error.empty()) __builtin_trap();
    for (int note : notes)
      if (note < 0 || note > 127) __builtin_trap();
    for (int note : engine::foldIntoRange(notes))
      if (note < engine::kRenderedNoteRange.low || note > engine::kRenderedNoteRange.high) __builtin_trap();
  } else if (!reading.melody.notes.empty() || reading.error.empty() ||
             reading.error.find('\n') != std::string::npos) {
    __builtin_trap();
  }
}

/// ABC text on any bytes.
inline void abc(const std::uint8_t* data, std::size_t size) {
  checkMelody(engine::readAbc(std::string_view(reinterpret_cast<const char*>(data), size)));
}

/// A MIDI file on any bytes.
inline void midi(const std::uint8_t* data, std::size_t size) {
  checkMelody(engine::readMidi(std::string_view(reinterpret_cast<const char*>(data), size)));
}

/// A small screen with a touch and a key listener, so commands reach handlers.
class TinyScreen : public engine::Layer {
 public:
  static std::unique_ptr<engine::Scene> scene() {
    auto scene = engine::Scene::create();
    scene->addChild(make<TinyScreen>());
    return scene;
  }

  bool init() override {
    engine::Layer::init();
    auto* button = addChild(engine::Sprite::create(), 1, 7);
    button->setContentSize({200, 100});
    button->setPosition(384, 512);
    button->runAction(
        engine::repeatForever(engine::sequence(engine::rotateTo(1, 90), engine::rotateTo(1, 0))));

    engine::TouchListener listener;
    listener.onBegan = [this](engine::Touch&, engine::Event&) {
      ++touches_;
      return true;
    };
    listener.onMoved = [this](engine::Touch&, engine::Event&) { ++touches_; };
    listener.onEnded = [this](engine::Touch& touch, engine::Event&) {
      // A tap in the top-left corner swaps the scene from inside the handler, as screens do.
      if (touch.location().x < 50 && touch.location().y > 974) swap();
    };
    listener.onCancelled = [this](engine::Touch&, engine::Event&) { ++touches_; };
    button->addTouchListener(std::move(listener));

    engine::KeyListener keys;
    keys.onReleased = [this](int code, engine::Event&) {
      if (code == engine::keys::kBack) swap();
    };
    addKeyListener(std::move(keys));
    schedule(
        "tick",
        [this](float) {
          engine::store().setInt("ticks", ++ticks_);
          engine::store().flush();
        },
        0.5f);
    return true;
  }

 private:
  void swap() { engine::director().replaceScene(scene(), (touches_ & 1) ? 0.5f : 0.0f); }
  int touches_ = 0, ticks_ = 0;
};

class TinyApp : public engine::Application {
 public:
  bool onLaunchFinished() override {
    engine::Director& director = engine::director();
    if (!director.view()) director.setView(engine::Engine::current().views().createView("tiny"));
    director.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
    director.runWithScene(TinyScreen::scene());
    return true;
  }
  void onEnterBackground() override { engine::director().pause(); }
  void onEnterForeground() override { engine::director().resume(); }
};

/// Whether a driver line asks for more virtual time than is left of the budget. Only lines
/// that name a step are parsed here, so the harness costs little beside the parser it feeds.
inline bool stepsBeyond(std::string_view line, double left) {
  if (line.find("step") == std::string_view::npos || line.find("seconds") == std::string_view::npos ||
      !engine::jsonLineFault(line).empty())
    return false;
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object()) return false;
  auto seconds = request.find("seconds");
  return request.value("cmd", nlohmann::json()) == "step" && seconds != request.end() &&
         seconds->is_number() && seconds->get<double>() > left;
}

/// A fresh headless engine over a memory store, seeded 1, so that each input runs alone and
/// frees all it made.
inline std::unique_ptr<engine::Headless> freshHeadless() {
  engine::Options options;
  options.headless = true;
  options.seed = 1;
  // Looked up once: finding the asset folders asks the file system each time.
  static const std::vector<std::filesystem::path> assets = engine::Engine::defaultAssetPaths();
  auto headless = std::make_unique<engine::Headless>(options, /*memoryStore=*/true, assets);
  // Nothing a fuzzed screenshot command names may be written (the engine installs the
  // renderer as it is made).
  engine::setScreenshotRenderer(nullptr);
  return headless;
}

/// The lines of text (up to 8) through the driver's command parser, until the driver has
/// ended (a quit) or `budget` seconds of virtual time are spent.
inline void feedLines(engine::Headless& headless, std::string_view text, double budget) {
  constexpr int kDriverCommands = 8;
  for (int commands = 0; !text.empty() && commands < kDriverCommands; ++commands) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Valid steps beyond a budget of virtual time are left out: an hour of frames per line
    // would leave the fuzzer no time for parsing. Their parse is the same as a short one's.
    if (!stepsBeyond(line, budget - headless.time())) {
      // Whatever comes in, exactly one JSON object comes out, on one line, saying ok or not.
      // The reply is the serialiser's output, so its shape is checked, not parsed again:
      // parsing it back would cost more than the line it answers.
      std::string reply = headless.handleLine(line);
      bool answered = reply.starts_with(R"({"ok":true)") || reply.starts_with(R"({"ok":false,"error":")");
      if (!answered || reply.back() != '}' || reply.find('\n') != std::string::npos) __builtin_trap();
    }
    if (headless.ended() || nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

/// Every line of the input (up to 8) through the driver's command parser, on a tiny scene.
inline void driver(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<engine::Headless> headless = freshHeadless();
  TinyApp app;
  headless->launch(app);
  feedLines(*headless, std::string_view(reinterpret_cast<const char*>(data), size), 0.6);
}

}  // namespace fuzz
