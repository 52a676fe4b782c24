#include "engine/sdl/window.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/host/desktop_host.h"
#include "engine/host/stop_signals.h"
#include "engine/platform/platform.h"
#include "engine/sdl/frame_loop.h"
#include "engine/sdl/mixer_audio.h"
#include "engine/sdl/renderer.h"

namespace engine {

namespace {

// Portrait 3:4 taking most of the usable screen height.
Size fittedFrame() {
  SDL_Rect usable{0, 0, 768, 1024};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
  float height = usable.h * 0.9f, width = height * 3 / 4;
  if (width > usable.w * 0.9f) {
    width = usable.w * 0.9f;
    height = width * 4 / 3;
  }
  return {std::max(120.0f, std::floor(width)), std::max(160.0f, std::floor(height))};
}

// A GPU shows up as a DRM device (or NVIDIA's own); with none, "accelerated" would mean
// Mesa's software OpenGL.
bool hasGraphicsDevice() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    auto name = entry.path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return std::filesystem::exists("/dev/nvidia0", ec);
}

// SDL takes the window's class name from the environment when its video starts; a name the
// user set there wins. Child processes (the link opener) do not inherit it.
class ClassNameForVideoStart {
 public:
  explicit ClassNameForVideoStart(const std::string& name) {
    if (name.empty()) return;
    for (const char* variable : {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"}) {
      if (std::getenv(variable)) continue;
      setenv(variable, name.c_str(), 1);
      set_.push_back(variable);
    }
  }
  ~ClassNameForVideoStart() {
    for (const char* variable : set_) unsetenv(variable);
  }
  ClassNameForVideoStart(const ClassNameForVideoStart&) = delete;
  ClassNameForVideoStart& operator=(const ClassNameForVideoStart&) = delete;

 private:
  std::vector<const char*> set_;
};

void setWindowIcon(SDL_Window* window, const std::string& iconFile) {
  if (iconFile.empty()) return;
  for (const auto& folder : Engine::defaultAssetPaths()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / iconFile, ec)) continue;
    if (SDL_Surface* icon = IMG_Load((folder / iconFile).c_str())) {
      SDL_SetWindowIcon(window, icon);
      SDL_FreeSurface(icon);
    } else {
      std::fprintf(stderr, "tunepop: the window icon %s cannot be read (%s)\n", (folder / iconFile).c_str(),
                   IMG_GetError());
    }
    return;
  }
  std::fprintf(stderr, "tunepop: the window icon %s is missing\n", iconFile.c_str());
}

// SDL falls back to video drivers that show nothing (offscreen, dummy) when it finds no
// display; a game started on one would run unseen for ever. They count only when the
// environment's SDL_VIDEODRIVER names them (a list, as SDL reads it).
bool showsNothing(const char* driver) {
  return driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
}

bool askedForByName(const char* driver) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (!asked || !driver) return false;
  std::string list = asked;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t comma = std::min(list.find(',', at), list.size());
    if (SDL_strcasecmp(list.substr(at, comma - at).c_str(), driver) == 0) return true;
    at = comma + 1;
  }
  return false;
}

struct SdlSession {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  ~SdlSession() {
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    IMG_Quit();
    SDL_Quit();
  }
};

// Frames at the Director's frame interval, sleeping in between; a late frame starts the
// schedule afresh.
int runFrames(FrameLoop& loop, Director& director) {
  Uint64 frequency = SDL_GetPerformanceFrequency();
  double lag = 0;
  for (;;) {
    Uint64 start = SDL_GetPerformanceCounter();
    if (!loop.frame()) return loop.status();
    double interval = std::clamp(double(director.frameInterval()), 1.0 / 1000, 1.0);
    lag += interval - double(SDL_GetPerformanceCounter() - start) / double(frequency);
    if (lag < -interval) lag = 0;
    if (lag > 0.001) {
      Uint64 before = SDL_GetPerformanceCounter();
      SDL_Delay(static_cast<Uint32>(lag * 1000));
      lag -= double(SDL_GetPerformanceCounter() - before) / double(frequency);
    }
  }
}

}  // namespace

namespace {

/// The desktop: a window drawn by SDL, its events as input and life cycle, a frame loop at
/// the Director's frame interval.
class WindowPlatform : public Platform, public EngineParts {
 public:
  explicit WindowPlatform(const std::function<void()>& firstFramePresented)
      : firstFramePresented_(firstFramePresented) {}

  std::optional<int> open(Application& app, Options& options) override {
    // Touch screens are handled as fingers; no made-up mouse events on top.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // SIGTERM and SIGINT close the game as its window's close button does; our own handler
    // (a flag and a self-pipe) in place of SDL's, which is installed only in some cases.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    catchStopSignals();
    const WindowIdentity identity = app.windowIdentity();
    bool started = false;
    {
      ClassNameForVideoStart className(identity.className);
      started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    }
    if (!started || SDL_GetNumVideoDisplays() < 1) {
      std::fprintf(stderr, "tunepop: no display (%s); run with --headless to play through the driver\n",
                   SDL_GetError());
      return 1;
    }
    if (const char* driver = SDL_GetCurrentVideoDriver(); showsNothing(driver) && !askedForByName(driver)) {
      std::fprintf(stderr,
                   "tunepop: no display (SDL found only its %s video driver); run with --headless to play "
                   "through the driver\n",
                   driver);
      return 1;
    }
    IMG_Init(IMG_INIT_PNG);
    // Files dropped onto the window go to the application.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

    SurfaceAttributes surface = app.surfaceAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, surface.red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, surface.green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, surface.blue);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, surface.alpha);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, surface.depth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, surface.stencil);

    Size frame = options.frame ? *options.frame : fittedFrame();
    Uint32 flags = SDL_WINDOW_RESIZABLE | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    sdl_.window = SDL_CreateWindow("tunepop", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(frame.width), static_cast<int>(frame.height), flags);
    if (!sdl_.window) {
      std::fprintf(stderr,
                   "tunepop: cannot open a window (%s); run with --headless to play through the driver\n",
                   SDL_GetError());
      return 1;
    }
    setWindowIcon(sdl_.window, identity.iconFile);
    if (std::getenv("SDL_RENDER_DRIVER")) {
      sdl_.renderer = SDL_CreateRenderer(sdl_.window, -1, 0);
    } else if (hasGraphicsDevice()) {
      sdl_.renderer = SDL_CreateRenderer(sdl_.window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!sdl_.renderer) {
      // Without a GPU, OpenGL would be a software rasteriser that takes longer to start than
      // SDL's own software renderer, and the window surface must not go through it either.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      sdl_.renderer = SDL_CreateRenderer(sdl_.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!sdl_.renderer) {
      std::fprintf(stderr, "tunepop: no renderer for the window (%s)\n", SDL_GetError());
      return 1;
    }
    return std::nullopt;
  }

  std::unique_ptr<ViewSource> views() override { return std::make_unique<WindowViews>(sdl_.renderer); }
  std::unique_ptr<AudioPlayer> audio() override {
    return std::make_unique<MixerAudio>(Engine::defaultAssetPaths());
  }
  std::unique_ptr<Host> host() override { return std::make_unique<DesktopHost>(); }

  Engine& start(const Options& options) override {
    engine_ = buildEngine(*this, options);
    return *engine_;
  }
  Size frameSize() const override { return outputSize(sdl_.renderer); }

  int run(Engine& engine, Application& app, SessionRecorder* recorder) override {
    loop_ =
        std::make_unique<FrameLoop>(engine, app, sdl_.window, sdl_.renderer, recorder, firstFramePresented_);
    return runFrames(*loop_, engine.director());
  }

  // The exit status stays the game's own when progress was not saved: the player has seen
  // the notice and hears the line, and a desktop would only report a non-zero one as a crash.

  // The loop's renderer caches go before the engine's resources, which go before SDL.
  void stop() override {
    loop_.reset();
    engine_.reset();
  }

 private:
  std::function<void()> firstFramePresented_;
  SdlSession sdl_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<FrameLoop> loop_;
};

}  // namespace

int runWindow(const Options& options, Application& app) {
  return runWindow(options, app, {});
}

int runWindow(const Options& options, Application& app, const std::function<void()>& firstFramePresented) {
  WindowPlatform platform(firstFramePresented);
  return runGame(platform, app, options);
}

}  // namespace engine
