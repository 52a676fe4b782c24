#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/engine.h"

namespace engine {

/// Plays short sound effects once. Whether they are heard depends only on the effects volume.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  /// Plays a file (found through the asset paths); returns an id, or -1 when it cannot play.
  virtual int playEffect(const std::string& file, bool loop = false, float pitch = 1.0f, float pan = 0.0f,
                         float gain = 1.0f) = 0;
  /// Plays a file that sounds one note of an instrument, once at pitch 1.0: as playEffect, and
  /// the trace is told what it sounds. pitch: the MIDI note number, none for a rest.
  virtual int playNote(const std::string& file, std::optional<int> pitch, const std::string& instrument,
                       float gain = 1.0f);
  /// Decodes a file ahead of its first play, so that play does not wait for it; nothing when
  /// the player keeps no decoded sounds.
  virtual void preload(const std::string& file) {}
  /// 0.0 to 1.0.
  virtual void setEffectsVolume(float volume) = 0;
  virtual float effectsVolume() const = 0;
  virtual void setMusicVolume(float volume) = 0;
  virtual float musicVolume() const = 0;
};

/// Keeps a list of the latest plays, for headless runs and tests; plays nothing. A long run
/// pops for hours, so keeping every play would grow without end.
class RecordingAudio : public AudioPlayer {
 public:
  /// How many of the latest plays are kept.
  static constexpr std::size_t kKept = 256;

  struct Play {
    std::string file;
    bool loop;
    float pitch, pan, gain;
    float effectsVolume;      ///< the effects volume when it was played
    std::optional<int> note;  ///< a note's MIDI number (playNote)
    std::string instrument;   ///< a note's instrument; empty for an effect
  };

  int playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) override;
  int playNote(const std::string& file, std::optional<int> pitch, const std::string& instrument,
               float gain) override;
  /// Remembers the file: the latest preloads are kept as the plays are.
  void preload(const std::string& file) override;
  void setEffectsVolume(float v) override { effects_ = v; }
  float effectsVolume() const override { return effects_; }
  void setMusicVolume(float v) override { music_ = v; }
  float musicVolume() const override { return music_; }

  /// The latest plays, oldest first.
  const std::deque<Play>& plays() const { return plays_; }
  /// The latest files preloaded, oldest first.
  const std::deque<std::string>& preloads() const { return preloads_; }
  void clear() {
    plays_.clear();
    preloads_.clear();
  }

 private:
  std::deque<Play> plays_;
  std::deque<std::string> preloads_;
  int played_ = 0;  ///< every play so far: the ids
  float effects_ = 1.0f, music_ = 1.0f;
};

/// The effect player of the running engine.
inline AudioPlayer& audio() {
  return Engine::current().audio();
}

}  // namespace engine
