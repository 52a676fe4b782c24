#pragma once

#include "engine/core/application.h"
#include "engine/core/options.h"

namespace engine {

/// Runs the game on the platform the options and the build ask for: a replay, the headless
/// driver, or the build's own view (the desktop window, the page). The program's exit status.
int runProgram(const Options& options, Application& app);

}  // namespace engine
