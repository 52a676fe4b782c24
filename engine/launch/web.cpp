// The web build's choice of platform: the page in place of the window.

#include "engine/headless/headless.h"
#include "engine/launch/launch.h"
#include "engine/web/web_platform.h"

namespace engine {

int runProgram(const Options& options, Application& app) {
  if (!options.replayFile.empty()) return runReplay(options, app);
  if (options.headless) return runHeadless(options, app);
  return runPage(options, app);
}

}  // namespace engine
