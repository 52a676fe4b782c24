#include "engine/sdl/mixer_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/core/engine.h"
#include "engine/sdl/decode.h"

namespace engine {

namespace {

int toMixVolume(float v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}

std::string lowerExtension(const std::string& file) {
  auto dot = file.rfind('.');
  std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Wraps decoded samples in a chunk the mixer owns and frees with SDL_free.
Mix_Chunk* chunkFromSamples(const std::vector<std::int16_t>& pcm) {
  std::size_t bytes = pcm.size() * sizeof(std::int16_t);
  auto* buffer = static_cast<Uint8*>(SDL_malloc(bytes));
  auto* chunk = static_cast<Mix_Chunk*>(SDL_malloc(sizeof(Mix_Chunk)));
  if (!buffer || !chunk) {
    SDL_free(buffer);
    SDL_free(chunk);
    return nullptr;
  }
  SDL_memcpy(buffer, pcm.data(), bytes);
  chunk->allocated = 1;
  chunk->abuf = buffer;
  chunk->alen = static_cast<Uint32>(bytes);
  chunk->volume = MIX_MAX_VOLUME;
  return chunk;
}

}  // namespace

struct MixerAudio::Impl {
  bool open = false;
  int rate = kRate, deviceChannels = 2;
  Uint16 format = AUDIO_S16SYS;
  float effects = 1, music = 1;
  std::unordered_map<std::string, Mix_Chunk*> chunks;  // nullptr: could not be loaded
  std::vector<float> gains;                            // per mixer channel
  std::vector<std::filesystem::path> warmFolders;
  std::thread opener;  // opens the device, then warms the cache
  std::mutex stateMutex;
  std::condition_variable stateKnown;
  bool settled = false;  // the device is open or has failed
  bool applied = false;  // the volumes set meanwhile have been applied
  std::atomic<bool> stopping{false};
  std::mutex chunkMutex;  // guards chunks
  std::string failure;

  // Decodes one file; no logging, so the warming thread may use it too.
  Mix_Chunk* decode(const std::filesystem::path& path, std::string& error) const {
    std::string ext = lowerExtension(path.filename().string());
    Mix_Chunk* chunk = nullptr;
    if (ext != "m4a" && ext != "aac" && ext != "mp4") {
      // Our own stream, closed here: the mixer loses it on some files it cannot read.
      if (SDL_RWops* in = SDL_RWFromFile(path.c_str(), "rb")) {
        chunk = Mix_LoadWAV_RW(in, 0);
        SDL_RWclose(in);
      }
    }
    if (chunk) return chunk;
    error = Mix_GetError();
    // What the mixer cannot read goes through FFmpeg's decoders.
    if (format != AUDIO_S16SYS) return nullptr;
    std::vector<std::int16_t> pcm;
    if (!decodeAudioFile(path, rate, deviceChannels, pcm, error)) return nullptr;
    return chunkFromSamples(pcm);
  }

  Mix_Chunk* load(const std::string& file) {
    {
      std::lock_guard lock(chunkMutex);
      auto it = chunks.find(file);
      if (it != chunks.end()) return it->second;
    }
    Mix_Chunk* chunk = nullptr;
    Resources& res = resources();
    auto path = res.find(file);
    std::string error;
    if (path.empty()) {
      // Not kept as missing: a file may come later (the page fetches sounds after the start).
      res.reportOnce("sound:" + file, "sound \"" + file + "\" not found");
      return nullptr;
    }
    if (!(chunk = decode(path, error)))
      res.reportOnce("sound:" + file, "sound \"" + file + "\" cannot be decoded: " + error);
    std::lock_guard lock(chunkMutex);
    auto [it, added] = chunks.emplace(file, chunk);
    if (!added && chunk) Mix_FreeChunk(chunk);  // the warming thread was quicker
    return it->second;
  }

  // Decodes every sound in the asset folders ahead of its first play, so no pop waits
  // for a decoder on the frame that plays it.
  void warm() {
    static const char* kinds[] = {"mp3", "ogg", "wav", "m4a"};
    int budget = 256;
    for (const auto& dir : warmFolders) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (stopping || --budget < 0) return;
        std::string name = entry.path().filename().string(), ext = lowerExtension(name);
        if (std::find(std::begin(kinds), std::end(kinds), ext) == std::end(kinds)) continue;
        {
          std::lock_guard lock(chunkMutex);
          if (chunks.count(name)) continue;
        }
        std::string error;
        Mix_Chunk* chunk = decode(entry.path(), error);
        if (!chunk) continue;  // reported if and when the game plays it
        std::lock_guard lock(chunkMutex);
        if (!chunks.emplace(name, chunk).second) Mix_FreeChunk(chunk);
      }
    }
  }

  void openDevice() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      failure = std::string("no audio device (") + SDL_GetError() + "); effects are silent";
      settle();
      return;
    }
    Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG);
    if (Mix_OpenAudio(kRate, AUDIO_S16SYS, 2, kBufferSamples) != 0) {
      failure = std::string("cannot open the audio device (") + Mix_GetError() + "); effects are silent";
      Mix_Quit();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      settle();
      return;
    }
    Mix_QuerySpec(&rate, &format, &deviceChannels);
    Mix_AllocateChannels(kChannels);
    gains.assign(kChannels, 1.0f);
    open = true;
    settle();
    warm();
  }

  // Waits for the opener; logs its failure once, on the main thread.
  void settle() {
    std::lock_guard lock(stateMutex);
    settled = true;
    stateKnown.notify_all();
  }

  void ready() {
    if (!applied) {
      std::unique_lock lock(stateMutex);
      stateKnown.wait(lock, [this] { return settled; });
      applied = true;
      // Volumes set while the device was opening.
      if (open) {
        Mix_Volume(-1, toMixVolume(effects));
        Mix_VolumeMusic(toMixVolume(music));
      }
    }
    if (!failure.empty()) {
      log("sound: %s", failure.c_str());
      failure.clear();
    }
  }

  void applyVolume(int channel) {
    float gain = channel < int(gains.size()) ? gains[channel] : 1.0f;
    Mix_Volume(channel, toMixVolume(effects * gain));
  }
};

MixerAudio::MixerAudio(std::vector<std::filesystem::path> warmFolders) : impl_(std::make_unique<Impl>()) {
  impl_->warmFolders = std::move(warmFolders);
  // Finding and opening a sound device can take a tenth of a second; the first frame need
  // not wait for it. Every use joins the opener first.
  try {
    impl_->opener = std::thread([impl = impl_.get()] {
      impl->openDevice();
      SDL_TLSCleanup();  // SDL keeps its error text per thread; this one is not SDL's own
    });
  } catch (const std::system_error&) {
    // No threads here (a browser page without shared memory): open in place.
    impl_->openDevice();
  }
}

MixerAudio::~MixerAudio() {
  impl_->stopping = true;
  if (impl_->opener.joinable()) impl_->opener.join();
  impl_->ready();
  if (!impl_->open) return;
  Mix_HaltChannel(-1);
  for (auto& [file, chunk] : impl_->chunks)
    if (chunk) Mix_FreeChunk(chunk);
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void MixerAudio::finishWarming() {
  if (impl_->opener.joinable()) impl_->opener.join();
}

std::size_t MixerAudio::cachedCount() const {
  std::lock_guard lock(impl_->chunkMutex);
  std::size_t n = 0;
  for (const auto& [file, chunk] : impl_->chunks) n += chunk != nullptr;
  return n;
}

bool MixerAudio::isOpen() const {
  impl_->ready();
  return impl_->open;
}

int MixerAudio::playingCount() const {
  impl_->ready();
  return impl_->open ? Mix_Playing(-1) : 0;
}

void MixerAudio::preload(const std::string& file) {
  if (isOpen()) impl_->load(file);
}

int MixerAudio::playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) {
  if (Engine::exists()) Engine::current().trace().sound(file);
  impl_->ready();
  if (!impl_->open) return -1;
  Mix_Chunk* chunk = impl_->load(file);
  if (!chunk) return -1;
  int channel = Mix_PlayChannel(-1, chunk, loop ? -1 : 0);
  if (channel < 0) {
    // Every channel busy: grow rather than cut a sound short.
    int count = Mix_AllocateChannels(-1);
    Mix_AllocateChannels(count * 2);
    impl_->gains.resize(count * 2, 1.0f);
    channel = Mix_PlayChannel(-1, chunk, loop ? -1 : 0);
    if (channel < 0) return -1;
  }
  if (channel >= int(impl_->gains.size())) impl_->gains.resize(channel + 1, 1.0f);
  impl_->gains[channel] = std::clamp(gain, 0.0f, 1.0f);
  impl_->applyVolume(channel);
  float p = std::clamp(pan, -1.0f, 1.0f);
  // Equal at the centre; Mix_SetPanning(255, 255) also clears any earlier panning.
  auto left = static_cast<Uint8>(std::lround(255 * std::min(1.0f, 1.0f - p)));
  auto right = static_cast<Uint8>(std::lround(255 * std::min(1.0f, 1.0f + p)));
  Mix_SetPanning(channel, left, right);
  return channel;
}

void MixerAudio::setEffectsVolume(float volume) {
  impl_->effects = std::clamp(volume, 0.0f, 1.0f);
  if (!impl_->applied || !impl_->open) return;
  int count = Mix_AllocateChannels(-1);
  for (int c = 0; c < count; ++c) impl_->applyVolume(c);
}

float MixerAudio::effectsVolume() const {
  return impl_->effects;
}

void MixerAudio::setMusicVolume(float volume) {
  impl_->music = std::clamp(volume, 0.0f, 1.0f);
  if (impl_->applied && impl_->open) Mix_VolumeMusic(toMixVolume(impl_->music));
}

float MixerAudio::musicVolume() const {
  return impl_->music;
}

}  // namespace engine
