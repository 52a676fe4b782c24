/*
 * Finds the running executable through /proc and builds the ordered list of folders to search,
 * admitting the build folder when the program's canonical path lies under TUNEPOP_BUILD_DIR or is
 * unknown.
 */
#include "engine/core/locations.h"

#include <algorithm>
#include <system_error>

namespace engine {

namespace {

bool within(const std::filesystem::path& file, const std::filesystem::path& dir) {
  std::error_code ec;
  auto f = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  auto d = std::filesystem::weakly_canonical(dir, ec);
  if (ec || d.empty()) return false;
  auto [fileAt, dirAt] = std::mismatch(f.begin(), f.end(), d.begin(), d.end());
  // Whole path elements are compared, so /b/x is inside /b but /b2 is not. A dir ending in a slash
  // can leave one empty last element, which may stay unmatched.
  return dirAt == d.end() || (std::next(dirAt) == d.end() && dirAt->empty());
}

}  // namespace

std::filesystem::path programFile() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::vector<std::filesystem::path> ownFolders(const std::filesystem::path& program,
                                              const std::filesystem::path& installed,
                                              const std::filesystem::path& built) {
  std::vector<std::filesystem::path> folders;
  if (!program.empty()) folders.push_back((program.parent_path() / installed).lexically_normal());
  if (!built.empty() && (program.empty() || within(program, TUNEPOP_BUILD_DIR))) folders.push_back(built);
  return folders;
}

}  // namespace engine
