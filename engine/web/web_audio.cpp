#include "engine/web/web_audio.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "engine/core/engine.h"

// The page's side (web_library.js, the audio section).
extern "C" {
int tunepop_audio_play(const char* path, int loop, double pitch, double pan, double gain, int note);
void tunepop_audio_decode(const char* path, int soon);
void tunepop_audio_volume(double volume);
}

namespace engine {

namespace {

std::string lowerExtension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool isSound(const std::string& ext) {
  return ext == "mp3" || ext == "ogg" || ext == "wav" || ext == "m4a";
}

/// The browser decodes no m4a everywhere: the bake writes a WAV copy of its samples beside it.
std::string readablePath(const std::filesystem::path& path) {
  std::string ext = lowerExtension(path);
  if (ext == "m4a" || ext == "aac" || ext == "mp4") return path.string() + ".wav";
  return path.string();
}

}  // namespace

WebAudio::WebAudio(const std::vector<std::filesystem::path>& warmFolders) {
  // As the desktop's mixer does: every sound at the top of the asset folders is decoded
  // ahead of its first play; the notes below them when a song asks for them.
  int budget = 256;
  for (const auto& dir : warmFolders) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (--budget < 0) return;
      std::string ext = lowerExtension(entry.path());
      // A WAV copy is decoded as its m4a.
      if (!isSound(ext) || entry.path().stem().extension() == ".m4a") continue;
      if (!entry.is_regular_file(ec)) continue;
      tunepop_audio_decode(readablePath(entry.path()).c_str(), 0);
    }
  }
}

const std::string& WebAudio::pathOf(const std::string& file) {
  auto it = paths_.find(file);
  if (it != paths_.end()) return it->second;
  Resources& res = resources();
  std::filesystem::path found = res.find(file);
  if (found.empty()) res.reportOnce("sound:" + file, "sound \"" + file + "\" not found");
  return paths_.emplace(file, found.empty() ? std::string() : readablePath(found)).first->second;
}

int WebAudio::start(const std::string& file, bool loop, float pitch, float pan, float gain, int note) {
  const std::string& path = pathOf(file);
  if (path.empty()) return -1;
  int id = tunepop_audio_play(path.c_str(), loop ? 1 : 0, pitch > 0 ? pitch : 1.0,
                              std::clamp(pan, -1.0f, 1.0f), std::clamp(gain, 0.0f, 1.0f), note);
  if (id <= 0) return -1;
  ++played_;
  return id;
}

int WebAudio::playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) {
  if (Engine::exists()) Engine::current().trace().sound(file);
  return start(file, loop, pitch, pan, gain, -1);
}

int WebAudio::playNote(const std::string& file, std::optional<int> pitch, const std::string& instrument,
                       float gain) {
  if (Engine::exists()) Engine::current().trace().note(file, pitch, instrument);
  // A rest has no pitch: the page's record shows it as 0.
  return start(file, false, 1.0f, 0.0f, gain, pitch.value_or(0));
}

void WebAudio::preload(const std::string& file) {
  const std::string& path = pathOf(file);
  if (!path.empty()) tunepop_audio_decode(path.c_str(), 1);
}

void WebAudio::setEffectsVolume(float volume) {
  effects_ = std::clamp(volume, 0.0f, 1.0f);
  tunepop_audio_volume(effects_);
}

void WebAudio::setMusicVolume(float volume) {
  // No music plays in this game; the volume is kept for whoever asks.
  music_ = std::clamp(volume, 0.0f, 1.0f);
}

}  // namespace engine
