#include "engine/audio/audio.h"

#include "engine/core/engine.h"

namespace engine {

int RecordingAudio::playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) {
  plays_.push_back({file, loop, pitch, pan, gain, effects_});
  if (plays_.size() > kKept) plays_.pop_front();
  if (Engine::exists()) Engine::current().trace().sound(file);
  return ++played_;
}

}  // namespace engine
