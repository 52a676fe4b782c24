#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/application.h"
#include "engine/core/engine.h"
#include "engine/core/events.h"
#include "engine/sdl/renderer.h"

namespace engine {

class SessionRecorder;

/// One frame at a time of a game in an SDL window: SDL's events become touches, keys and
/// life-cycle calls, the Director runs for the time passed and the scene is drawn and shown.
/// The platform's runner calls frame() as often as its frame interval asks.
class FrameLoop {
 public:
  FrameLoop(Engine& engine, Application& app, SDL_Window* window, SDL_Renderer* renderer,
            SessionRecorder* recorder, const std::function<void()>& firstFrame);

  /// Handles the pending events, runs the time since the last call in whole frames of 1/60 s
  /// (none, one or several) and draws. Each input is dispatched, and stamped, between two of
  /// those frames, so the journal and a recording replay it at the frame it came in. False
  /// once the window has been closed or the Director has ended; status() then says how.
  bool frame();
  /// Where the loop reads the time, in seconds (SDL's performance counter unless set).
  void setClock(std::function<double()> seconds);
  int status() const { return status_; }
  /// Where the view's frame stands in the output, asked at the start of every frame: the
  /// whole output unless set (the page stands its 3:4 play area inside a canvas that fills
  /// the screen, the rest its backdrop).
  void setFramePlacement(std::function<Rect(Size output)> place) { place_ = std::move(place); }

  /// The app goes to the background (true) or returns to the foreground (false); repeats
  /// are ignored.
  void lifeCycle(bool background);

  /// The renderer's device lost its textures: every picture and text is made again on the
  /// next draw.
  void texturesLost();
  /// Draws through a new renderer from now on: the cached textures go first, then remake
  /// destroys the old renderer (if any) and returns the new one. Null: none for now, and the
  /// loop neither draws nor takes touches until another is given. False when none was made.
  bool replaceRenderer(const std::function<SDL_Renderer*(SDL_Renderer* old)>& remake);

 private:
  Vec2 viewPoint(float windowX, float windowY) const;
  void tickWhole(double elapsed);
  double recordedTime() const;
  void recordFrames();
  void touch(TouchPhase phase, int id, Vec2 at);
  void key(int code, bool pressed);
  void windowEvent(const SDL_WindowEvent& e);
  void pollEvents();
  void fingerEvent(const SDL_TouchFingerEvent& f);
  /// The view's frame for the output's size now.
  void placeFrame();

  Engine& engine_;
  Application& app_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SceneRenderer scene_;
  SessionRecorder* recorder_;
  std::function<void()> firstFrame_;
  std::function<double()> clock_;
  double last_ = 0;
  double lag_ = 0;
  std::function<Rect(Size output)> place_;
  std::uint64_t frames_ = 0, unrecordedFrames_ = 0;
  int status_ = 0;
  bool quit_ = false;
  bool minimised_ = false;
  bool noRenderer_ = false;
  bool mouseDown_ = false;
  bool finger_ = false;
  SDL_FingerID fingerId_ = 0;
};

/// The size in pixels the renderer draws to.
Size outputSize(SDL_Renderer* renderer);

/// Views the size of the window's drawing area.
class WindowViews : public ViewSource {
 public:
  explicit WindowViews(SDL_Renderer* renderer) : renderer_(renderer) {}
  // The view's name is the game's own word for it; the window keeps the program's name as
  // its title, which is what the task bar shows.
  std::unique_ptr<View> createView(const std::string& name) override {
    return std::make_unique<View>(name, outputSize(renderer_));
  }

 private:
  SDL_Renderer* renderer_;
};

}  // namespace engine
