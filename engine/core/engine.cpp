/*
 * Brings up and tears down the one engine of a run, and serves its clock, asset folders and log
 * lines. The constructor publishes the object through currentEngine, which current() and exists()
 * read, then seeds the random generator and builds the resources over the asset paths. Log text is
 * formatted first, then goes to stderr and, while an engine exists, to its trace as well.
 */
#include "engine/core/engine.h"

#include <cassert>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "engine/core/locations.h"

namespace engine {

namespace {

Engine* currentEngine = nullptr;

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up the list it reads, so it works on a copy and leaves args for the
  // real write.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error (negative) and empty text both come back as an empty string.
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  // The limit counts the terminator: "abc" gives n = 3 and a limit of 4.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

void emit(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  if (Engine::exists()) Engine::current().trace().log(line);
}

}  // namespace

Engine::Engine(Parts parts) : parts_(std::move(parts)) {
  assert(!currentEngine && "one engine at a time");
  currentEngine = this;
  std::uint32_t seed =
      parts_.seeded
          ? parts_.seed
          : static_cast<std::uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  rng_.seed(seed);
  auto paths = parts_.assetPaths.empty() ? defaultAssetPaths() : parts_.assetPaths;
  resources_ = std::make_unique<Resources>(std::move(paths));
}

Engine::~Engine() {
  // Nodes unregister from the director's parts as they go, so they go while it is whole.
  director_.shutdown();
  // Cleared only after the shutdown, so code run by it can still call current().
  currentEngine = nullptr;
}

Engine& Engine::current() {
  assert(currentEngine && "no engine");
  return *currentEngine;
}

bool Engine::exists() {
  return currentEngine != nullptr;
}

CivilDate Engine::today() const {
  return parts_.date ? *parts_.date : utcDateOf(wallClock());
}

std::int64_t Engine::wallClock() const {
  if (parts_.wallClock) return parts_.wallClock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::filesystem::path> Engine::assetFolderCandidates() {
  std::vector<std::filesystem::path> paths;
  if (const char* env = std::getenv("TUNEPOP_ASSETS"); env && *env) paths.emplace_back(env);
  std::filesystem::path program = programFile();
  auto own = ownFolders(program, TUNEPOP_INSTALLED_ASSETS, TUNEPOP_ASSET_DIR);
  // A folder beside the program (a copy unpacked by hand) comes after an install's own.
  if (!program.empty()) own.insert(own.begin() + 1, program.parent_path() / "assets");
  paths.insert(paths.end(), own.begin(), own.end());
  return paths;
}

std::vector<std::filesystem::path> Engine::defaultAssetPaths() {
  std::vector<std::filesystem::path> found;
  for (auto& path : assetFolderCandidates()) {
    // With an error code the check answers false instead of throwing, so an unreadable candidate
    // is skipped.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) found.push_back(std::move(path));
  }
  return found;
}

void log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  emit(text);
}

void logTagged(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  emit(std::string(tag) + ": " + text);
}

}  // namespace engine
