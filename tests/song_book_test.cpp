// The song book in songs/: every tune listed, read by the ABC reader as it stands, in the
// rendered range without folding, long enough to play, and baked into the asset folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/music/abc_reader.h"

namespace {

namespace fs = std::filesystem;

// The path is fixed at compile time, so the tests find the source songs whatever folder they are
// run from.
const fs::path kSongs = fs::path(TUNEPOP_SOURCE_DIR) / "songs";

// Reads a file's bytes unchanged. One that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The book's lines: a tune's number, then its file.
std::vector<std::pair<int, std::string>> numberedBook() {
  std::vector<std::pair<int, std::string>> lines;
  std::ifstream in(kSongs / "book.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // A line that does not begin with a number leaves this at 0 and the name empty, which the
    // check for numbers from 1 up then reports.
    int number = 0;
    std::string name;
    fields >> number >> name;
    lines.emplace_back(number, name);
  }
  return lines;
}

// Keeps the book's order and any repeats, which the test for files listed twice relies on.
std::vector<std::string> book() {
  std::vector<std::string> names;
  for (const auto& [number, name] : numberedBook()) names.push_back(name);
  return names;
}

TEST(SongBook, EveryTuneHasANumberOfItsOwn) {
  std::set<int> numbers;
  for (const auto& [number, name] : numberedBook()) {
    EXPECT_GE(number, 1) << name;
    EXPECT_LT(number, 99000) << name << ": the numbers must stay below the own songs' codes";
    EXPECT_TRUE(numbers.insert(number).second) << name << " takes number " << number << " again";
  }
}

TEST(SongBook, ListsEveryFileOfTheFolderOnce) {
  std::vector<std::string> listed = book();
  // Also catches a book that is missing or empty, with which the loops over book() in the other
  // tests would have nothing to check.
  ASSERT_GE(listed.size(), 40u);
  std::set<std::string> unique(listed.begin(), listed.end());
  EXPECT_EQ(unique.size(), listed.size()) << "a file is listed twice";
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kSongs))
    if (entry.path().extension() == ".abc") files.insert(entry.path().filename().string());
  // Comparing whole sets fails both for an .abc file the book leaves out and for a listed name
  // with no file.
  EXPECT_EQ(files, unique);
}

TEST(SongBook, EveryTuneReadsInTheRenderedRange) {
  std::set<std::string> titles;
  for (const std::string& name : book()) {
    SCOPED_TRACE(name);
    engine::MelodyReading reading = engine::readAbc(readFile(kSongs / name));
    // Ends the test at the first tune that cannot be read, while the expectations below let the
    // loop go on to the next tune.
    ASSERT_TRUE(reading.ok()) << reading.error;
    const engine::Melody& tune = reading.melody;
    EXPECT_FALSE(tune.title.empty());
    EXPECT_FALSE(tune.origin.empty());
    EXPECT_TRUE(titles.insert(tune.title).second) << "a second tune is called " << tune.title;
    EXPECT_GE(tune.notes.size(), 24u);
    // Checking the lowest and highest note covers the whole tune; both ends of the range are
    // allowed.
    auto [low, high] = std::minmax_element(tune.notes.begin(), tune.notes.end());
    EXPECT_GE(*low, engine::kRenderedNoteRange.low);
    EXPECT_LE(*high, engine::kRenderedNoteRange.high);
  }
}

// Notes are semitone numbers with 60 as middle C, so Ode to Joy's 64 64 65 67 is E E F G. A slip
// in reading keys, accidentals or octaves would show here, though the tune still read without an
// error.
TEST(SongBook, TunesReadAsTheirFirstNotesGo) {
  struct Case {
    const char* file;
    std::vector<int> opening;
  };
  for (const Case& c :
       {Case{"ode-to-joy.abc", {64, 64, 65, 67, 67, 65, 64, 62, 60, 60, 62, 64, 64, 62, 62}},
        Case{"fur-elise.abc", {76, 75, 76, 75, 76, 71, 74, 72, 69, 60, 64, 69, 71, 64, 68, 71, 72}},
        Case{"greensleeves.abc", {69, 72, 74, 76, 77, 76, 74, 71, 67, 69, 71, 72, 69, 69, 68, 69}},
        Case{"the-entertainer.abc", {62, 63, 64, 72, 64, 72, 64, 72, 72, 74, 75, 76, 72, 74, 76}},
        Case{"korobeiniki.abc", {76, 71, 72, 74, 72, 71, 69, 69, 72, 76, 74, 72}}}) {
    engine::MelodyReading reading = engine::readAbc(readFile(kSongs / c.file));
    // Must stop the test when a tune is too short, since the slice below would run past the end of
    // its notes.
    ASSERT_GE(reading.melody.notes.size(), c.opening.size()) << c.file;
    EXPECT_EQ(std::vector<int>(reading.melody.notes.begin(), reading.melody.notes.begin() + c.opening.size()),
              c.opening)
        << c.file;
  }
}

// Compares byte for byte, so after a change to a song the asset folder must be baked again before
// this passes.
TEST(SongBook, IsBakedIntoTheAssetFolder) {
  fs::path baked = fs::path(TUNEPOP_ASSET_DIR) / "songs";
  EXPECT_EQ(readFile(baked / "book.txt"), readFile(kSongs / "book.txt"));
  for (const std::string& name : book()) EXPECT_EQ(readFile(baked / name), readFile(kSongs / name)) << name;
}

}  // namespace
