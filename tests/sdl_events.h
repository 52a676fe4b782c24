#pragma once

// Scripted SDL events for the window-loop tests, pushed onto SDL's queue.

#include <SDL.h>

namespace sdl_test {

/// A left-button mouse event at a window point: down, up, or a drag move.
inline SDL_Event mouse(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x, e.motion.y = y, e.motion.state = SDL_BUTTON_LMASK;
  } else {
    e.button.x = x, e.button.y = y, e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  }
  return e;
}

}  // namespace sdl_test
