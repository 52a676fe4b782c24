#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio.h"

namespace engine {

/// Effects through SDL2_mixer. The device runs at 44.1 kHz with a 256-sample buffer
/// (about 5.8 ms), so a pop is heard within the frame that played it; 32 channels (more
/// on demand) so fast pops never cut each other off. Decoded sounds are cached per file.
/// Formats the mixer cannot read (m4a) are decoded with FFmpeg's libraries. Without an
/// audio device it logs one line and plays nothing, keeping its volumes.
class MixerAudio : public AudioPlayer {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kBufferSamples = 256;
  static constexpr int kChannels = 32;

  /// Opens the device in the background, then decodes the sounds in warmFolders ahead of
  /// their first play.
  explicit MixerAudio(std::vector<std::filesystem::path> warmFolders = {});
  ~MixerAudio() override;

  /// Plays once at pitch 1.0 (other pitches play at 1.0), pan -1..1, gain 0..1.
  int playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) override;
  /// Decodes the file into the cache now (a note outside the warm folders, say).
  void preload(const std::string& file) override;
  void setEffectsVolume(float volume) override;
  float effectsVolume() const override;
  void setMusicVolume(float volume) override;
  float musicVolume() const override;

  /// True when an audio device is open.
  bool isOpen() const;
  /// Waits until the sounds of the warm folders are decoded.
  void finishWarming();
  /// Sounds decoded and kept.
  std::size_t cachedCount() const;
  /// Mixer channels in use now.
  int playingCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
