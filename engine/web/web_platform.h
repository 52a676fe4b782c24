#pragma once

#include "engine/core/application.h"
#include "engine/core/options.h"

namespace engine {

/// Plays in the page's canvas; the page's frames drive the game from here on, so on the
/// page this does not come back. 1 when the page cannot show the game (one line printed).
int runPage(const Options& options, Application& app);

}  // namespace engine
