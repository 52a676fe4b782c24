#pragma once

#include <filesystem>
#include <string>

namespace engine {

class Engine;

/// Draws the engine's current frame with SDL's software renderer into a surface the size of
/// the physical frame and saves it as a PNG. Needs no display. False (with error set) when
/// the picture cannot be drawn or written.
bool saveScreenshot(Engine& engine, const std::filesystem::path& file, std::string& error);

}  // namespace engine
