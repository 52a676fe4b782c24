// The desktop build's choice of platform.

#include "engine/headless/headless.h"
#include "engine/launch/launch.h"
#include "engine/sdl/window.h"

namespace engine {

int runProgram(const Options& options, Application& app) {
  if (!options.replayFile.empty()) return runReplay(options, app);
  if (options.headless) return runHeadless(options, app);
  return runWindow(options, app);
}

}  // namespace engine
