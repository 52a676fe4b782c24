#pragma once

#include <filesystem>
#include <vector>

namespace engine {

/// This program's own file, as the system names it (/proc/self/exe); empty where it says nothing.
std::filesystem::path programFile();

/// The folders where a program finds files of its own, in order: `installed`, taken from the
/// program's folder (so a relocated or staged install finds its own copy), then `built`, the
/// build tree's folder, which serves only programs inside the build tree and programs whose
/// path is unknown. An installed copy thus never quietly runs on a build's files.
std::vector<std::filesystem::path> ownFolders(const std::filesystem::path& program,
                                              const std::filesystem::path& installed,
                                              const std::filesystem::path& built);

}  // namespace engine
