#pragma once

#include <functional>

#include "engine/core/application.h"
#include "engine/core/options.h"

namespace engine {

/// Plays in a desktop window: portrait 3:4 fitted to the screen (or options.frame, or full
/// screen), resizable, drawn with a hardware renderer where there is one. Runs the frame
/// loop at the Director's frame interval until the window is closed (status 0) or the
/// Director ends (its status). With no display, prints one line naming --headless and
/// returns 1.
int runWindow(const Options& options, Application& app);
/// The same, calling firstFramePresented once, right after the first frame is shown (for
/// start-up measurements).
int runWindow(const Options& options, Application& app, const std::function<void()>& firstFramePresented);

/// Key code for an SDL key: the back key (6) for Escape, Backspace and AC Back; other keys
/// get codes of 1000 and up.
int keyCodeFor(int sdlKeycode, int sdlScancode);

}  // namespace engine
