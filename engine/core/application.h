#pragma once

namespace engine {

/// Bits of the rendering surface, asked for before the surface exists.
struct SurfaceAttributes {
  int red = 8, green = 8, blue = 8, alpha = 8, depth = 24, stencil = 8;
};

/// The game's side of the app life cycle; the backend calls these on the main thread.
class Application {
 public:
  virtual ~Application() = default;
  /// What the game wants of the surface; asked once, before the view is made.
  virtual SurfaceAttributes surfaceAttributes() const { return {}; }
  /// Launch has finished: build the first scene. The result is reported to the host.
  virtual bool onLaunchFinished() = 0;
  /// The app was sent to the background (window minimised).
  virtual void onEnterBackground() = 0;
  /// The app is coming back (window restored).
  virtual void onEnterForeground() = 0;
};

}  // namespace engine
