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

/// The browser decodes no m4a everywhere: the bake writes a WAV copy of its samples beside
/// it, and the page is sent only the copy.
std::string readableName(const std::string& file) {
  std::string ext = lowerExtension(file);
  if (ext == "m4a" || ext == "aac" || ext == "mp4") return file + ".wav";
  return file;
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
      // An m4a is played from its WAV copy, decoded as itself.
      if (!isSound(ext) || readableName(entry.path().string()) != entry.path().string()) continue;
      if (!entry.is_regular_file(ec)) continue;
      tunepop_audio_decode(entry.path().c_str(), 0);
    }
  }
}

const std::string& WebAudio::pathOf(const std::string& file) {
  auto it = paths_.find(file);
  if (it != paths_.end()) return it->second;
  Resources& res = resources();
  std::string readable = readableName(file);
  std::filesystem::path found = res.find(readable);
  static const std::string kNone;
  // One on its way is looked for again once it has come.
  if (found.empty() && coming_ && coming_(readable)) return kNone;
  if (found.empty()) res.reportOnce("sound:" + file, "sound \"" + file + "\" not found");
  return paths_.emplace(file, found.string()).first->second;
}

void WebAudio::arrived(const std::string& file) {
  std::vector<Waiting> ready;
  std::erase_if(waiting_, [&](const Waiting& w) {
    if (readableName(w.file) != file) return false;
    ready.push_back(w);
    return true;
  });
  for (const Waiting& w : ready) start(w.file, w.loop, w.pitch, w.pan, w.gain, w.note);
}

std::vector<std::string> WebAudio::waitingFiles() const {
  std::vector<std::string> files;
  for (const Waiting& w : waiting_) files.push_back(readableName(w.file));
  return files;
}

int WebAudio::start(const std::string& file, bool loop, float pitch, float pan, float gain, int note) {
  const std::string& path = pathOf(file);
  if (path.empty() && coming_ && coming_(readableName(file))) {
    // Played the moment it comes; the page holds the game's clock until then.
    waiting_.push_back({file, loop, pitch, pan, gain, note});
    return ++lastWaitingId_;
  }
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
