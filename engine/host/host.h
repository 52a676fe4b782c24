#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine.h"

namespace engine {

/// The host activity: static methods of a platform class, called by class path, method
/// name and JNI signature. Calls block until the host method returns.
class Host {
 public:
  virtual ~Host() = default;
  /// Calls a static void method with no argument or one string argument. Returns false,
  /// having called nothing, when the method cannot be found.
  virtual bool callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                              const std::optional<std::string>& stringArg) = 0;
  /// True where the platform can show the player a file picker (the browser's).
  virtual bool canPickFile() const { return false; }
  /// Shows the picker for files of these kinds (".a,.b"); a picked file reaches the
  /// application through Application::onFileDropped. Nothing where no picker can be shown.
  virtual void pickFile(std::string_view /*accept*/) {}
  /// A short buzz of the device, for this many milliseconds, where it has one.
  virtual void vibrate([[maybe_unused]] int ms) {}
  /// Seconds the platform has already shown the player the program's first screen on its own
  /// (a page painting it while the program was still on its way); 0 where it shows nothing.
  virtual double shownBeforeStart() const { return 0; }
};

/// The host of the running engine.
inline Host& host() {
  return Engine::current().host();
}

}  // namespace engine
