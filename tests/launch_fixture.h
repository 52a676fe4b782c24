#pragma once

// Launching the game headless on a data folder of its own, and reading what it did.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/daily.h"
#include "app/game_application.h"
#include "app/globals.h"
#include "app/online.h"
#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "engine/core/options.h"
#include "engine/headless/headless.h"
#include "engine/host/host.h"
#include "engine/store/store.h"

namespace launch {

/// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tunepop-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline engine::Options options(const std::filesystem::path& dataDir, engine::Size frame = {768, 1024}) {
  engine::Options o;
  o.headless = true;
  o.dataDir = dataDir;
  o.frame = frame;
  o.seed = 1;
  return o;
}

/// The game's globals back at the values a new process starts with. A test's launch that
/// stands for a new process begins here, whatever ran before it in this one.
inline void restartGlobals() {
  Music = 1;
  isIphone5 = false;
  exitOpen = false;
  whichLevel = 0;
  sublevelNo = 0;
  classicNo = 0;
  for (int& length : colorcode) length = 0;
  setChallengeInPlay(std::nullopt);
  online::reset();
}

/// The events of one type, in order.
inline std::vector<nlohmann::json> ofType(const nlohmann::json& events, std::string_view type) {
  std::vector<nlohmann::json> out;
  for (const auto& e : events)
    if (e.value("type", "") == type) out.push_back(e);
  return out;
}

/// The game, launched: the store lives in dataDir (or in memory when dataDir is empty).
struct Game {
  explicit Game(const std::filesystem::path& dataDir, engine::Size frame = {768, 1024})
      : headless(options(dataDir, frame), dataDir.empty()) {}
  void launch() {
    headless.launch(app);
    launchEvents = headless.takeEvents();
  }

  engine::Headless headless;
  GameApplication app;
  nlohmann::json launchEvents;
};

/// The engine's log lines, in order.
class LogTrace : public engine::Trace {
 public:
  void log(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

/// An engine with a memory store, recording audio and the given host.
inline std::unique_ptr<engine::Engine> engineWithHost(std::unique_ptr<engine::Host> host) {
  engine::Engine::Parts parts;
  parts.store = engine::makeMemoryStore();
  parts.audio = std::make_unique<engine::RecordingAudio>();
  parts.host = std::move(host);
  return std::make_unique<engine::Engine>(std::move(parts));
}

}  // namespace launch
