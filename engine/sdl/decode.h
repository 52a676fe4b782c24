#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace engine {

/// Decodes a whole sound file (any format FFmpeg's libraries read: m4a/AAC, mp3, wav...)
/// into interleaved signed 16-bit samples at `rate` Hz with `channels` channels. Sounds
/// longer than maxSeconds are cut there. False, with error set, when nothing can be decoded.
bool decodeAudioFile(const std::filesystem::path& file, int rate, int channels,
                     std::vector<std::int16_t>& pcm, std::string& error, double maxSeconds = 120);

}  // namespace engine
