/*
 * Turns sound requests into bounded lists for headless runs, and passes plays on to the engine's
 * trace when an engine exists.
 */
#include "engine/audio/audio.h"

#include "engine/core/engine.h"

namespace engine {

int AudioPlayer::playNote(const std::string& file, std::optional<int>, const std::string&, float gain) {
  return playEffect(file, false, 1.0f, 0.0f, gain);
}

int RecordingAudio::playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) {
  plays_.push_back({file, loop, pitch, pan, gain, effects_, std::nullopt, {}});
  // Trimming after the push keeps at most 256 plays: number 257 drops the first.
  if (plays_.size() > kKept) plays_.pop_front();
  if (Engine::exists()) Engine::current().trace().sound(file);
  // The count runs on past trimming and clear(), so an id, from 1 up, is no index into plays_.
  return ++played_;
}

int RecordingAudio::playNote(const std::string& file, std::optional<int> pitch, const std::string& instrument,
                             float gain) {
  plays_.push_back({file, false, 1.0f, 0.0f, gain, effects_, pitch, instrument});
  if (plays_.size() > kKept) plays_.pop_front();
  if (Engine::exists()) Engine::current().trace().note(file, pitch, instrument);
  return ++played_;
}

// A file preloaded twice is listed twice, and the trace is not told.
void RecordingAudio::preload(const std::string& file) {
  preloads_.push_back(file);
  if (preloads_.size() > kKept) preloads_.pop_front();
}

}  // namespace engine
