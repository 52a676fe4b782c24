#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/audio/audio.h"

namespace engine {

/// Effects through the page's Web Audio (web_library.js): each file decoded once into an
/// AudioBuffer, started by the frame that plays it, with no mixer on the page's main thread
/// between the tap and the sound. A sound asked for before its buffer is ready plays as soon
/// as it is decoded. The page suspends its audio while it is hidden.
class WebAudio : public AudioPlayer {
 public:
  /// Starts decoding the sounds at the top of warmFolders in the background.
  explicit WebAudio(const std::vector<std::filesystem::path>& warmFolders = {});

  int playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) override;
  int playNote(const std::string& file, std::optional<int> pitch, const std::string& instrument,
               float gain) override;
  void preload(const std::string& file) override;
  void setEffectsVolume(float volume) override;
  float effectsVolume() const override { return effects_; }
  void setMusicVolume(float volume) override;
  float musicVolume() const override { return music_; }

  /// Sounds started so far (the page shows the count to tests).
  long played() const { return played_; }

  /// Names the files still on their way to the page: a sound of one of them asked for is
  /// kept and played once it has come (arrived).
  void setComing(std::function<bool(const std::string& name)> coming) { coming_ = std::move(coming); }
  /// The file is there now: the plays that waited for it start.
  void arrived(const std::string& file);
  /// The files plays are waiting for.
  std::vector<std::string> waitingFiles() const;

 private:
  struct Waiting {
    std::string file;
    bool loop;
    float pitch, pan, gain;
    int note;
  };

  /// The file's path in the page's file system, or empty when there is none (reported once).
  const std::string& pathOf(const std::string& file);
  int start(const std::string& file, bool loop, float pitch, float pan, float gain, int note);

  std::unordered_map<std::string, std::string> paths_;
  std::function<bool(const std::string&)> coming_;
  std::vector<Waiting> waiting_;
  int lastWaitingId_ = 1 << 30;  // ids of waiting plays, apart from the page's
  float effects_ = 1.0f, music_ = 1.0f;
  long played_ = 0;
};

}  // namespace engine
