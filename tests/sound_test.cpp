/*
 * Follows sound from file to channel: decodeAudioFile turns a file into 16-bit PCM, MixerAudio
 * plays files by name, and RecordingAudio keeps a list of plays instead. Each test that plays
 * something builds a TestEngine before its audio object, and its folder supplies the test files.
 * Failed loads show up as lines in the engine's trace, which the tests count alongside the
 * returned channel, where -1 means nothing was played.
 */
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "engine/sdl/decode.h"
#include "engine/sdl/mixer_audio.h"
#include "media_fixture.h"

using namespace engine;
using media_test::TestEngine;

namespace {

const std::filesystem::path kTone = std::filesystem::path(TUNEPOP_SOURCE_DIR) / "tests/data/tone.m4a";

}  // namespace

TEST(Sound, DecodesAacFromAnM4aFile) {
  std::vector<std::int16_t> pcm;
  std::string error;
  ASSERT_TRUE(decodeAudioFile(kTone, 44100, 2, pcm, error)) << error;
  // 0.4 s of a 440 Hz tone, stereo.
  double seconds = pcm.size() / 2.0 / 44100;
  // AAC is coded in whole frames of samples, so the decoded length need not be exactly 0.4 s,
  // which is 35280 interleaved samples here.
  EXPECT_NEAR(seconds, 0.4, 0.05);
  int peak = 0, crossings = 0;
  // The bound is written as an addition because size() - 2 would wrap round for an empty result.
  for (std::size_t i = 0; i + 2 < pcm.size(); i += 2) {
    peak = std::max(peak, std::abs(int(pcm[i])));
    // A sine changes sign twice a cycle: 0.4 s of 440 Hz gives about 352 crossings, and 352 / 0.4
    // / 2 is 440.
    crossings += (pcm[i] < 0) != (pcm[i + 2] < 0);
    EXPECT_EQ(pcm[i], pcm[i + 1]) << "mono spread to both channels";
    // One mismatch is enough; going on could print a failure for thousands of samples.
    if (pcm[i] != pcm[i + 1]) break;
  }
  EXPECT_GT(peak, 3000);
  EXPECT_NEAR(crossings / seconds / 2, 440, 30);

  // The same vector is passed again, so this also checks that old samples are replaced: the 35280
  // left from the first call would read as 1.6 s.
  ASSERT_TRUE(decodeAudioFile(kTone, 22050, 1, pcm, error)) << error;
  EXPECT_NEAR(pcm.size() / 22050.0, 0.4, 0.05);
}

TEST(Sound, RefusesWhatIsNotSound) {
  TestEngine t;
  auto junk = t.dir.path() / "junk.m4a";
  std::ofstream(junk) << "definitely not AAC";
  std::vector<std::int16_t> pcm;
  std::string error;
  EXPECT_FALSE(decodeAudioFile(junk, 44100, 2, pcm, error));
  EXPECT_FALSE(error.empty());
  // Only the result is checked, since error still holds the text of the previous failure.
  EXPECT_FALSE(decodeAudioFile(t.dir.path() / "absent.m4a", 44100, 2, pcm, error));
}

TEST(Sound, FastPlaysNeverCutEachOtherOff) {
  // The dummy driver consumes sound in real time without a sound card.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  TestEngine t;
  std::filesystem::copy_file(kTone, t.dir.path() / "note.m4a");
  MixerAudio audio;
  ASSERT_TRUE(audio.isOpen());
  // A set drops duplicates, so a reused channel would leave fewer than 40 entries. All forty plays
  // must start within the 0.4 s the first one lasts, or a finished channel could be taken again.
  std::set<int> channels;
  for (int i = 0; i < 40; ++i) {
    int channel = audio.playEffect("note.m4a", false, 1.0f, 0.0f, 1.0f);
    ASSERT_GE(channel, 0) << "play " << i;
    channels.insert(channel);
  }
  EXPECT_EQ(channels.size(), 40u) << "each pop on its own channel";
  EXPECT_EQ(audio.playingCount(), 40);

  audio.setEffectsVolume(0.5f);
  // A volume of -1 asks without changing anything. The channel is already playing, so the new
  // setting has to reach running sounds too: half of 128 is 64.
  EXPECT_EQ(Mix_Volume(*channels.begin(), -1), MIX_MAX_VOLUME / 2);
  audio.setEffectsVolume(0);
  EXPECT_EQ(Mix_Volume(*channels.begin(), -1), 0);
  EXPECT_EQ(audio.effectsVolume(), 0);
  audio.setMusicVolume(0.25f);
  EXPECT_EQ(audio.musicVolume(), 0.25f);
  EXPECT_EQ(Mix_VolumeMusic(-1), MIX_MAX_VOLUME / 4);

  EXPECT_EQ(audio.playEffect("missing.mp3", false, 1, 0, 1), -1);
  EXPECT_EQ(audio.playEffect("missing.mp3", false, 1, 0, 1), -1);
  EXPECT_EQ(t.trace.count("missing.mp3"), 1);
}

TEST(Sound, RecordingAudioReportsEveryPlay) {
  struct Sounds : Trace {
    // The view is copied into a string because the list is read after the call has returned.
    void sound(std::string_view file) override { files.emplace_back(file); }
    std::vector<std::string> files;
  } sounds;
  TestEngine t;
  t.engine->setTrace(&sounds);
  RecordingAudio audio;
  audio.setEffectsVolume(0.5f);
  audio.playEffect("pop.mp3", false, 1.0f, 0.0f, 1.0f);
  audio.playEffect("pop.mp3", false, 1.0f, 0.0f, 1.0f);
  ASSERT_EQ(audio.plays().size(), 2u);
  EXPECT_EQ(audio.plays()[0].effectsVolume, 0.5f);
  EXPECT_EQ(sounds.files, (std::vector<std::string>{"pop.mp3", "pop.mp3"}));
  t.engine->setTrace(&t.trace);
}

// A headless run pops for hours: only the latest plays are kept, and the ids go on rising.
TEST(Sound, RecordingAudioKeepsOnlyTheLatestPlays) {
  TestEngine t;
  RecordingAudio audio;
  // Ten plays more than are kept push out pop1 to pop10, so pop11 becomes the oldest.
  const int total = static_cast<int>(RecordingAudio::kKept) + 10;
  int id = 0;
  for (int i = 1; i <= total; ++i) id = audio.playEffect("pop" + std::to_string(i) + ".mp3", false, 1, 0, 1);
  EXPECT_EQ(id, total);
  ASSERT_EQ(audio.plays().size(), RecordingAudio::kKept);
  EXPECT_EQ(audio.plays().front().file, "pop11.mp3");
  EXPECT_EQ(audio.plays().back().file, "pop" + std::to_string(total) + ".mp3");
}

TEST(Sound, TheGamesOwnSoundsLoadThroughTheMixer) {
  // Must come before MixerAudio is built: SDL chooses its driver when audio is initialised.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  TestEngine t;
  MixerAudio audio;
  ASSERT_TRUE(audio.isOpen());
  // mp3 through SDL2_mixer, m4a through FFmpeg's decoders.
  for (const char* file : {"sound1_1.mp3", "sound4_8.mp3", "notes/sound2_m61.mp3", "clap.mp3", "error.m4a"})
    EXPECT_GE(audio.playEffect(file, false, 1.0f, 0.0f, 1.0f), 0) << file;
  EXPECT_EQ(t.trace.count("sound \""), 0) << "no sound failed to load";
}

TEST(Sound, SoundsInTheAssetFoldersAreDecodedBeforeTheirFirstPlay) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  TestEngine t;
  std::filesystem::copy_file(kTone, t.dir.path() / "a.m4a");
  std::filesystem::copy_file(kTone, t.dir.path() / "b.m4a");
  std::ofstream(t.dir.path() / "broken.mp3") << "not a sound";
  std::ofstream(t.dir.path() / "notes.txt") << "not a sound either";
  // the notes of the whole range wait below, decoded only when a song plays them
  std::filesystem::create_directory(t.dir.path() / "notes");
  std::filesystem::copy_file(kTone, t.dir.path() / "notes" / "c.m4a");
  MixerAudio audio({t.dir.path()});
  audio.finishWarming();
  // Only a.m4a and b.m4a count: broken.mp3 cannot be decoded, notes.txt is no sound file, and
  // c.m4a lies in a subfolder.
  EXPECT_EQ(audio.cachedCount(), 2u);
  EXPECT_GE(audio.playEffect("a.m4a", false, 1, 0, 1), 0);
  EXPECT_EQ(audio.cachedCount(), 2u) << "played from the cache";
  EXPECT_TRUE(t.trace.lines.empty()) << "warming reports nothing";
  EXPECT_EQ(audio.playEffect("broken.mp3", false, 1, 0, 1), -1);
  EXPECT_EQ(t.trace.count("broken.mp3"), 1) << "a bad file is reported when it is played";
}
