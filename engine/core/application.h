#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/trace.h"

namespace engine {

/// Bits of the rendering surface, asked for before the surface exists.
struct SurfaceAttributes {
  int red = 8, green = 8, blue = 8, alpha = 8, depth = 24, stencil = 8;
};

/// How the desktop tells the game's window apart.
struct WindowIdentity {
  std::string iconFile;   ///< a picture of the asset folder shown as the window's icon; empty: none
  std::string className;  ///< the X11 class and Wayland app id, as the desktop entry names it
};

/// The game's side of the app life cycle; the backend calls these on the main thread.
class Application {
 public:
  virtual ~Application() = default;
  /// What the game wants of the surface; asked once, before the view is made.
  virtual SurfaceAttributes surfaceAttributes() const { return {}; }
  /// The window's icon and class name; asked once, before the window is made.
  virtual WindowIdentity windowIdentity() const { return {}; }
  /// Every asset file the game loads, in the asset list's text form (see
  /// Resources::setAssetList); given to the resources before launch.
  virtual std::string_view assetList() const { return {}; }
  /// The game's version, as a recording's header names the build that made it.
  virtual std::string version() const { return {}; }
  /// A recording of one game (its header's "game" object, as JSON text) is to be replayed:
  /// start that game as it started then. Why it cannot be (the field that differs from what
  /// this build knows), or nothing when it started.
  virtual std::optional<std::string> startRecordedGame(std::string_view game) {
    return std::string("this game replays no recording of one game");
  }
  /// Launch has finished: build the first scene. The result is reported to the host.
  virtual bool onLaunchFinished() = 0;
  /// The app was sent to the background (window minimised).
  virtual void onEnterBackground() = 0;
  /// The app is coming back (window restored).
  virtual void onEnterForeground() = 0;
  /// Values in effect that a driver should see beside the store (a stored default that was
  /// never written, say), by name.
  virtual std::vector<std::pair<std::string, StoredValue>> reportedState() const { return {}; }
  /// A driver command the engine does not know, by name, with its whole request line: the
  /// fields to add to the reply as the text of one JSON object, or nothing when the app does
  /// not know it either.
  virtual std::optional<std::string> answer(std::string_view command, std::string_view request) const {
    return std::nullopt;
  }
  /// A file the player dropped onto the window or the page, or picked through the platform's
  /// picker (Host::pickFile). The path is readable during the call only: the page's copy of a
  /// file is gone afterwards.
  virtual void onFileDropped(const std::filesystem::path& file) {}
  /// The save was read again, as another game that held it left it, with this game's own
  /// writes landed on it: what the game keeps of it in memory and what the screen shows of
  /// it is to be read anew.
  virtual void onSaveReread() {}
};

}  // namespace engine
