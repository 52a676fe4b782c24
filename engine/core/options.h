#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/civil_date.h"
#include "engine/core/geometry.h"

namespace engine {

/// The command line of the game binary.
struct Options {
  bool headless = false;
  bool fullscreen = false;
  bool help = false;
  bool version = false;
  std::optional<std::uint32_t> seed;
  /// Folder of progress.db; empty: $XDG_DATA_HOME/tunepop (or ~/.local/share/tunepop).
  std::filesystem::path dataDir;
  /// Physical frame size; unset: portrait 3:4 fitted to the screen (768 × 1024 headless).
  std::optional<Size> frame;
  std::filesystem::path recordFile;
  std::filesystem::path replayFile;
  /// With --replay: each step is played a frame at a time, every frame's reply followed by
  /// the scene's tree (to compare builds frame by frame).
  bool replayFrames = false;
  /// A file to import into the save; the run does that alone and ends.
  std::filesystem::path importFile;
  /// The day the game takes for today (tests of what changes by the day); unset: the UTC date.
  std::optional<CivilDate> date;
  /// The online boards' server (http:// or https://, no trailing path needed); empty: none,
  /// and nothing is sent.
  std::string server;
  /// `--set-server`: the server to keep in the save as the setting ("" for none); the run
  /// does that alone and ends.
  std::optional<std::string> setServer;
};

/// Parses argv (program name first, as main receives it). On a bad option returns nullopt and sets error to a
/// one-line message.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);
/// The usage text (first line: the one-line usage).
std::string usageText(const std::string& program);
/// Where the store file lives for these options.
std::filesystem::path storePath(const Options& options);

}  // namespace engine
