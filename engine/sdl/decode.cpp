/*
 * Hands each decode to a shared module that is looked for and loaded on the first call. The
 * outcome of that single search, two function pointers or a failure text, is kept for the life of
 * the process and shared by later calls. Samples arrive in a buffer the module allocates, are
 * copied into the caller's vector and go back to the module to be freed.
 */
#include "engine/sdl/decode.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "engine/core/locations.h"

namespace engine {

namespace {

using DecodeFn = int (*)(const char*, int, int, double, std::int16_t**, std::size_t*, char*, std::size_t);
using FreeFn = void (*)(std::int16_t*);

// decode is the test for a usable module. failure may still hold text from an earlier place after
// a later one loaded.
struct Module {
  DecodeFn decode = nullptr;
  FreeFn release = nullptr;
  std::string failure;
};

// An install's own copy first, then one beside the program, then the build's.
std::vector<std::filesystem::path> modulePlaces() {
  std::filesystem::path program = programFile();
  std::vector<std::filesystem::path> places;
  for (const auto& dir : ownFolders(program, TUNEPOP_INSTALLED_MODULES,
                                    std::filesystem::path(TUNEPOP_DECODER_MODULE).parent_path()))
    places.push_back(dir / TUNEPOP_DECODER_NAME);
  if (!program.empty()) places.insert(places.begin() + 1, program.parent_path() / TUNEPOP_DECODER_NAME);
  return places;
}

const Module& module() {
  static Module m;
  static std::once_flag once;
  // A failed search is not repeated, so a module installed afterwards is noticed only by a new
  // process. Threads that arrive during the search wait for its result.
  std::call_once(once, [] {
    for (const auto& place : modulePlaces()) {
      std::error_code ec;
      if (!std::filesystem::exists(place, ec)) continue;
      // RTLD_NOW makes an unresolved symbol fail here, where the next place can still be tried,
      // and not in the middle of a decode.
      void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        m.failure = dlerror();
        continue;
      }
      m.decode = reinterpret_cast<DecodeFn>(dlsym(handle, "tunepop_decode_audio"));
      m.release = reinterpret_cast<FreeFn>(dlsym(handle, "tunepop_free_samples"));
      if (m.decode && m.release) return;
      m.failure = "the decoder module lacks its entry points";
      // decode may have been found without release; clearing it marks the module as unusable.
      m.decode = nullptr;
    }
    if (m.failure.empty()) m.failure = "the decoder module " TUNEPOP_DECODER_NAME " is missing";
  });
  return m;
}

}  // namespace

bool decodeAudioFile(const std::filesystem::path& file, int rate, int channels,
                     std::vector<std::int16_t>& pcm, std::string& error, double maxSeconds) {
  pcm.clear();
  const Module& m = module();
  if (!m.decode) {
    error = m.failure;
    return false;
  }
  std::int16_t* samples = nullptr;
  std::size_t count = 0;
  char why[256] = {};
  if (!m.decode(file.c_str(), rate, channels, maxSeconds, &samples, &count, why, sizeof why)) {
    error = why;
    return false;
  }
  pcm.assign(samples, samples + count);
  m.release(samples);
  return true;
}

}  // namespace engine
