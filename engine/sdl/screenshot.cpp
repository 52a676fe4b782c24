#include "engine/sdl/screenshot.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>

#include "engine/core/engine.h"
#include "engine/sdl/renderer.h"

namespace engine {

bool saveScreenshot(Engine& engine, const std::filesystem::path& file, std::string& error) {
  Director& director = engine.director();
  Size frame = director.view() ? director.view()->frameSize() : director.winSize();
  int w = static_cast<int>(std::lround(frame.width)), h = static_cast<int>(std::lround(frame.height));
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    error = "no frame to draw";
    return false;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    error = std::string("cannot make a surface: ") + SDL_GetError();
    return false;
  }
  bool ok = false;
  if (SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface)) {
    {
      SceneRenderer scene(renderer);
      scene.drawFrame(director, engine.resources());
      SDL_RenderPresent(renderer);
    }
    SDL_DestroyRenderer(renderer);
    ok = IMG_SavePNG(surface, file.c_str()) == 0;
    if (!ok) error = std::string("cannot write ") + file.string() + ": " + IMG_GetError();
  } else {
    error = std::string("no software renderer: ") + SDL_GetError();
  }
  SDL_FreeSurface(surface);
  return ok;
}

}  // namespace engine
