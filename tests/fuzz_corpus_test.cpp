// Every file of the fuzz corpus through the fuzz targets' entry points, in the normal build:
// what libFuzzer once found (or was seeded with) must keep running cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "fuzz/game_entry.h"
#include "monkey.h"

namespace {

namespace fs = std::filesystem;

// Reads each file of one target's corpus folder whole, in whatever order the file system lists
// them. A folder that does not exist makes directory_iterator throw, which fails the test.
std::vector<std::string> corpus(const char* target) {
  std::vector<std::string> inputs;
  for (const auto& entry :
       fs::directory_iterator(fs::path(TUNEPOP_SOURCE_DIR) / "tests/fuzz/corpus" / target)) {
    // Binary mode keeps every byte as stored, since line-end translation on some platforms would
    // change the input.
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// The pointer borrows the string's buffer, so the string must outlive the call it is passed to.
const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST(FuzzCorpus, ParticleFilesParseOrFailCleanly) {
  auto inputs = corpus("particles");
  // Without this an empty folder would pass, as the loop would run no input.
  ASSERT_FALSE(inputs.empty());
  // The entry point drops the parse result, so refused files pass here too; the emitter is
  // therefore parsed again below, where success is required.
  for (const std::string& input : inputs) fuzz::particles(bytes(input), input.size());
  // The game's own emitter file is in the corpus and is a valid emitter.
  std::ifstream in(fs::path(TUNEPOP_SOURCE_DIR) / "tests/fuzz/corpus/particles/emitter.plist");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  engine::ParticleConfig config;
  EXPECT_TRUE(engine::ParticleSystem::parseConfig(text, config));
}

TEST(FuzzCorpus, DriverLinesGetOneJsonReplyEach) {
  auto inputs = corpus("driver");
  ASSERT_FALSE(inputs.empty());
  proof::QuietStderr quiet;
  // A broken reply traps and ends the whole test process instead of failing one expectation. Each
  // input gets its own engine and 0.6 s of virtual time, so a step of 1 second is skipped.
  for (const std::string& input : inputs) fuzz::driver(bytes(input), input.size());
}

TEST(FuzzCorpus, TheGameOnItsSongScreenAnswersEveryLine) {
  auto inputs = corpus("game");
  ASSERT_FALSE(inputs.empty());
  proof::QuietStderr quiet;
  // The first line of each input is split at tabs into songs of three pieces: four pieces make two
  // songs, the second with no origin and the notes 60 62 64.
  for (const std::string& input : inputs) fuzz::game(bytes(input), input.size());
}

TEST(FuzzCorpus, ReplayFilesParseOrNameTheirLine) {
  auto inputs = corpus("replay");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& input : inputs) fuzz::replay(bytes(input), input.size());
}

TEST(FuzzCorpus, AbcFilesReadOrFailWithOneLine) {
  auto inputs = corpus("abc");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& input : inputs) fuzz::abc(bytes(input), input.size());
  // The seed of every feature is a tune that reads.
  std::ifstream in(fs::path(TUNEPOP_SOURCE_DIR) / "tests/fuzz/corpus/abc/features.abc");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // checkMelody also accepts a refusal with a one-line error, so only this shows that the tune
  // still reads.
  EXPECT_TRUE(engine::readAbc(text).ok());
}

TEST(FuzzCorpus, MidiFilesReadOrFailWithOneLine) {
  auto inputs = corpus("midi");
  ASSERT_FALSE(inputs.empty());
  for (const std::string& input : inputs) fuzz::midi(bytes(input), input.size());
  std::ifstream in(fs::path(TUNEPOP_SOURCE_DIR) / "tests/fuzz/corpus/midi/band.mid", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Pins the exact notes and their order, where the loop checks only range and count.
  EXPECT_EQ(engine::readMidi(file).melody.notes, (std::vector<int>{64, 62, 60, 62, 64, 64, 64}));
}

}  // namespace
