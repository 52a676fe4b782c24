#pragma once

// A small engine for the drawing, text, particle and sound tests: a virtual frame, a
// memory store, recording audio, and a trace that keeps every log line.

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/host/host.h"
#include "engine/store/store.h"

namespace media_test {

class FixedPlatform : public engine::ViewSource {
 public:
  explicit FixedPlatform(engine::Size frame) : frame_(frame) {}
  std::unique_ptr<engine::View> createView(const std::string& name) override {
    return std::make_unique<engine::View>(name, frame_);
  }

 private:
  engine::Size frame_;
};

class NoHost : public engine::Host {
 public:
  bool callStaticVoid(std::string_view, std::string_view, std::string_view,
                      const std::optional<std::string>&) override {
    return false;
  }
};

class LogTrace : public engine::Trace {
 public:
  void log(std::string_view text) override { lines.emplace_back(text); }
  /// Log lines that mention needle.
  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

/// A font that is always there: the game's font once baked, else Comic Neue from Debian.
inline std::string testFont() {
  std::filesystem::path baked = std::filesystem::path(TUNEPOP_ASSET_DIR) / "egg and basket font.ttf";
  if (std::filesystem::exists(baked)) return baked.string();
  return "/usr/share/fonts/opentype/comic-neue/ComicNeue-Regular.otf";
}

struct TestEngine {
  explicit TestEngine(engine::Size frame = {768, 1024}, engine::Size design = {768, 1024}) {
    engine::Engine::Parts parts;
    parts.views = std::make_unique<FixedPlatform>(frame);
    parts.store = engine::makeMemoryStore();
    parts.audio = std::make_unique<engine::RecordingAudio>();
    parts.host = std::make_unique<NoHost>();
    parts.assetPaths = {dir.path(), TUNEPOP_ASSET_DIR};
    parts.seed = 7;
    parts.seeded = true;
    engine = std::make_unique<engine::Engine>(std::move(parts));
    engine->setTrace(&trace);
    auto& director = engine->director();
    director.setView(engine->views().createView("test"));
    director.view()->setDesignResolution(design.width, design.height, engine::FitPolicy::ExactFit);
    director.setDisplayStats(false);
  }
  ~TestEngine() {
    engine->setTrace(nullptr);
    engine.reset();
  }

  /// A scene holding one layer, running; returns the layer.
  engine::Layer* runScene() {
    auto scene = engine::Scene::create();
    auto* layer = scene->addChild(engine::Layer::create());
    engine->director().runWithScene(std::move(scene));
    engine->director().tick(1.0 / 60);
    return layer;
  }

  struct TempDir {
    TempDir() {
      char pattern[] = "/tmp/tunepop-media-XXXXXX";
      root = mkdtemp(pattern);
    }
    ~TempDir() {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
    const std::filesystem::path& path() const { return root; }
    std::filesystem::path root;
  } dir;
  LogTrace trace;
  std::unique_ptr<engine::Engine> engine;
};

/// Writes a w × h PNG of one colour into dir; returns its file name.
inline std::string writePng(const std::filesystem::path& dir, const std::string& name, int w, int h,
                            SDL_Color c) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
  IMG_SavePNG(s, (dir / name).c_str());
  SDL_FreeSurface(s);
  return name;
}

/// A decoded PNG whose pixels are read with y down from the top.
class Picture {
 public:
  explicit Picture(const std::filesystem::path& file) {
    if (SDL_Surface* loaded = IMG_Load(file.c_str())) {
      surface_ = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
      SDL_FreeSurface(loaded);
    }
  }
  ~Picture() {
    if (surface_) SDL_FreeSurface(surface_);
  }
  bool ok() const { return surface_ != nullptr; }
  int width() const { return surface_ ? surface_->w : 0; }
  int height() const { return surface_ ? surface_->h : 0; }
  SDL_Color at(int x, int y) const {
    const auto* p = static_cast<const std::uint8_t*>(surface_->pixels) + y * surface_->pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }

 private:
  SDL_Surface* surface_ = nullptr;
};

}  // namespace media_test
