// What both readers share: the octave folding, the choice of reader and the file limits.

#include "engine/music/melody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launch_fixture.h"

namespace {

namespace fs = std::filesystem;
using engine::MelodyFault;

// The default range is wider than an octave, so an outside note can fit at several heights, and
// the cases fix the nearest one: 30 rises three octaves to 66, not on to 78, and 100 falls two to
// 76, not to 64.
TEST(FoldIntoRange, MovesOnlyNotesOutsideTheRangeByOctaves) {
  struct Case {
    int note, folded;
  };
  for (Case c : {Case{55, 55}, Case{84, 84}, Case{54, 66}, Case{50, 62}, Case{43, 55}, Case{30, 66},
                 Case{0, 60}, Case{85, 73}, Case{96, 84}, Case{100, 76}, Case{127, 79}, Case{60, 60}}) {
    EXPECT_EQ(engine::foldIntoRange({c.note}), std::vector<int>{c.folded}) << c.note;
  }
}

// From 60 to 71 there are twelve notes, so a pitch has exactly one place: 47 rises two octaves to
// 71 and 85 falls two to 61.
TEST(FoldIntoRange, TakesAnyRangeOfAnOctaveOrMore) {
  EXPECT_EQ(engine::foldIntoRange({59, 60, 71, 72, 47, 85}, {60, 71}),
            (std::vector<int>{71, 60, 71, 60, 71, 61}));
  EXPECT_EQ(engine::kRenderedNoteRange.low, 55);
  EXPECT_EQ(engine::kRenderedNoteRange.high, 84);
}

std::string midiOfOneNote() {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain literal would end.
  std::string track = "\x00\x90\x3C\x40\x60\x80\x3C\x00\x00\xFF\x2F\x00"s;
  // The track length is written as three zero bytes and one counted byte, here 12, which holds
  // while the track stays under 256 bytes.
  return "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0"s + "MTrk\x00\x00\x00"s + char(track.size()) + track;
}

TEST(ReadMelody, ChoosesTheReaderByWhatTheBytesHold) {
  engine::MelodyReading midi = engine::readMelody(midiOfOneNote());
  ASSERT_TRUE(midi.ok()) << midi.error;
  EXPECT_EQ(midi.melody.notes, std::vector<int>{60});
  engine::MelodyReading abc = engine::readMelody("X:1\nK:C\nc\n");
  ASSERT_TRUE(abc.ok()) << abc.error;
  EXPECT_EQ(abc.melody.notes, std::vector<int>{72});
  EXPECT_EQ(engine::readMelody("RIFF....WAVE").error, "not a MIDI or ABC file");
  EXPECT_EQ(engine::readMelody("").fault, MelodyFault::NotMelodyFile);
}

TEST(ReadMelodyFile, RefusesTooBigAndUnreadableFiles) {
  launch::TempDir dir;
  fs::path big = dir.path() / "big.abc";
  std::string tune = "X:1\nK:C\nC\n";
  // Trailing spaces bring the tune to exactly the limit, which is still accepted; one byte more is
  // refused below.
  tune.resize(engine::kMaxMelodyFileBytes, ' ');
  {
    std::ofstream out(big, std::ios::binary);
    out << tune;
  }
  EXPECT_TRUE(engine::readMelodyFile(big).ok());
  // A sparse file: its size is refused before a byte of it is read.
  fs::resize_file(big, std::uintmax_t(1) << 40);
  EXPECT_EQ(engine::readMelodyFile(big).error, "the melody file is too big (more than 4 MB)");
  fs::resize_file(big, engine::kMaxMelodyFileBytes + 1);
  EXPECT_EQ(engine::readMelodyFile(big).fault, MelodyFault::TooBig);
  EXPECT_EQ(engine::readMelodyFile(dir.path() / "missing.mid").fault, MelodyFault::Unreadable);
  EXPECT_EQ(engine::readMelodyFile(dir.path()).fault, MelodyFault::Unreadable);
}

TEST(ReadMelodyFile, ReadsAMidiFile) {
  launch::TempDir dir;
  fs::path path = dir.path() / "one.mid";
  {
    std::ofstream out(path, std::ios::binary);
    out << midiOfOneNote();
  }
  engine::MelodyReading reading = engine::readMelodyFile(path);
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.notes, std::vector<int>{60});
}

TEST(CleanMelodyText, KeepsTextFitToShow) {
  struct Case {
    std::string raw, clean;
  };
  // A lone Latin-1 byte becomes UTF-8, while valid UTF-8 stays. The control-character literal is
  // split because b and c would otherwise be read as hex digits of the escapes. The limit is 120
  // bytes: 119 letters and a two-byte é make 121, so the whole é goes rather than half of it.
  for (const Case& c :
       {Case{"  Ode\tto  Joy \r", "Ode to Joy"}, Case{"Fr\xe8re", "Frère"}, Case{"Frère", "Frère"},
        Case{"a\x01\x7F"
             "b\xC2\x85"
             "c",
             "abc"},
        Case{std::string(200, 'x'), std::string(120, 'x')},
        Case{std::string(119, 'x') + "é", std::string(119, 'x')}}) {
    EXPECT_EQ(engine::cleanMelodyText(c.raw), c.clean) << c.raw;
  }
}

}  // namespace
