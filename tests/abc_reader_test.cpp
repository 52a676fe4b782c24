// The ABC reader on small tunes, one feature a case, against MIDI numbers counted by hand.

#include "engine/music/abc_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using engine::MelodyFault;

// One tune and the notes it must read to. The test puts X: and T: in front, so a case gives just
// the fields it needs, with K: to close the header.
struct NotesCase {
  // Becomes the test's suffix through the lambda at the end of the suite, so it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  std::string header;  // fields between X: and the body (K: included)
  std::string body;
  // MIDI numbers in playing order, with repeats played out and a tie counted once: C is 60, c an
  // octave up is 72 and C, is 48.
  std::vector<int> notes;
};

class AbcNotes : public testing::TestWithParam<NotesCase> {};

TEST_P(AbcNotes, ReadAsCounted) {
  const NotesCase& c = GetParam();
  engine::MelodyReading reading = engine::readAbc("X:1\nT:Case\n" + c.header + c.body + "\n");
  // Stops here on a fault, so the output shows the reader's message and not a mismatch of note
  // lists.
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.notes, c.notes);
}

// The numbers follow from the letter, the key and the marks in the bar. In K:D, F and C are sharp,
// so F reads 66 and not 65. An accidental holds up to the bar line and in other octaves too: ^F F
// f | F gives 66 66 78 and then 65. A chord counts as its top note, so [CEG] is 67. Repeats are
// written out with the ending of each pass: |: C |1 D :|2 E plays C D C E. Rests, grace notes,
// decorations and lengths add no numbers.
INSTANTIATE_TEST_SUITE_P(
    Features, AbcNotes,
    testing::Values(
        NotesCase{"scale", "K:C\n", "CDEF GABc", {60, 62, 64, 65, 67, 69, 71, 72}},
        NotesCase{"octaveMarks", "K:C\n", "C, C,, B, c c' c'' d,", {48, 36, 59, 72, 84, 96, 62}},
        NotesCase{"emptyKeyIsC", "K:\n", "FBc", {65, 71, 72}},
        NotesCase{"keyD", "K:D\n", "FCcfG", {66, 61, 73, 78, 67}},
        NotesCase{"keyGMinor", "K:Gm\n", "BEbeA", {70, 63, 82, 75, 69}},
        NotesCase{"keyADorian", "K:Ador\n", "FGAfc", {66, 67, 69, 78, 72}},
        NotesCase{"keyBFlat", "K:Bb\n", "BEAF", {70, 63, 69, 65}},
        NotesCase{"keyFSharpMinor", "K:F#m\n", "FCGAD", {66, 61, 68, 69, 62}},
        NotesCase{"keyEMixolydian", "K:Emix\n", "GFDc", {68, 66, 62, 73}},
        NotesCase{"keyWordsAndExplicitAccidentals", "K:D major =c\n", "Fc", {66, 72}},
        NotesCase{"keyCFlatSevenFlats", "K:Cb\n", "CFB", {59, 64, 70}},
        NotesCase{"keyWithComment", "K:G % the key\n", "F", {66}},
        NotesCase{"sharpLastsTheBarInEveryOctave", "K:C\n", "^F F f | F", {66, 66, 78, 65}},
        NotesCase{"flatThenNatural", "K:C\n", "_B B =B B | B", {70, 70, 71, 71, 71}},
        NotesCase{"naturalInKey", "K:D\n", "=F F | F", {65, 65, 66}},
        NotesCase{"doubleAccidentals", "K:C\n", "^^C __E C", {62, 62, 62}},
        NotesCase{"tieIsOneNote", "K:C\n", "C2-C2 D C-|C D", {60, 62, 60, 62}},
        NotesCase{"tieToOtherPitchIsTwo", "K:C\n", "C-D", {60, 62}},
        NotesCase{"chordTopNote", "K:C\n", "[CEG] [E,G,C]2 [^Fd]/ F", {67, 60, 74, 66}},
        NotesCase{"tiedChord", "K:C\n", "[CE]-[CE] F", {64, 65}},
        NotesCase{"rests", "K:C\n", "C z D x2 E Z2 | F z/", {60, 62, 64, 65}},
        NotesCase{"graceNotes", "K:C\n", "{g}A {/fe}B", {69, 71}},
        NotesCase{"decorations",
                  "K:C\n",
                  "!trill!C .D ~E HF TG uA vB +fermata+c !>!d Rd",
                  {60, 62, 64, 65, 67, 69, 71, 72, 74, 74}},
        NotesCase{
            "chordSymbolsAndAnnotations", "K:C\n", "\"G\"G \"Am7\"A \"^high\"B \"C|D\"c", {67, 69, 71, 72}},
        NotesCase{"inlineKeyChange", "K:C\n", "F [K:D] F C [L:1/4] [M:3/4] F", {65, 66, 61, 66}},
        NotesCase{"keyFieldLineInBody", "K:C\n", "F B\nK:Bb\nB F", {65, 71, 70, 65}},
        NotesCase{"lengths", "K:C\n", "C2 D/2 E3/2 F> G A< B c// d3/", {60, 62, 64, 65, 67, 69, 71, 72, 74}},
        NotesCase{"tuplets", "K:C\n", "(3CDE (3:2:3FGA (cd)", {60, 62, 64, 65, 67, 69, 72, 74}},
        NotesCase{"comments", "K:C\n", "C D % E F\n%%MIDI program 1\nG", {60, 62, 67}},
        NotesCase{"continuation", "K:C\n", "C D \\\nE F", {60, 62, 64, 65}},
        NotesCase{"otherFieldsReadPast",
                  "M:3/4\nL:1/8\nQ:1/4=120\nC:Someone\nR:reel\nZ:typed\nN:a note\nK:C\n",
                  "C D\nw: Cc de fg\nW: Ab cd\nN:Bb\nE",
                  {60, 62, 64}},
        NotesCase{"simpleRepeat", "K:C\n", "|: C D :| E", {60, 62, 60, 62, 64}},
        NotesCase{"repeatFromTheStart", "K:C\n", "C D :| E", {60, 62, 60, 62, 64}},
        NotesCase{"secondSectionRepeatsFromTheFirstsEnd", "K:C\n", "|: C :| D :|", {60, 60, 62, 62}},
        NotesCase{"repeatFromADoubleBar", "K:C\n", "C || D :| E |]", {60, 62, 62, 64}},
        NotesCase{"doubleColon", "K:C\n", "|: C :: D :|", {60, 60, 62, 62}},
        NotesCase{"bracketEndings", "K:C\n", "|: C [1 D :| [2 E |", {60, 62, 60, 64}},
        NotesCase{"barEndings", "K:C\n", "|: C |1 D :|2 E |", {60, 62, 60, 64}},
        NotesCase{
            "endingsThenARepeatedSection", "K:C\n", "|: C |1 D :|2 E || F :|", {60, 62, 60, 64, 65, 65}},
        NotesCase{"endingListedForBothPasses", "K:C\n", "|: C [1,2 D :| E", {60, 62, 60, 62, 64}},
        NotesCase{"repeatsAcrossLines", "K:G\n", "|: F G |\nA B :|", {66, 67, 69, 71, 66, 67, 69, 71}},
        NotesCase{"windowsLineEnds", "K:C\r\n", "C D\r\nE", {60, 62, 64}}),
    [](const testing::TestParamInfo<NotesCase>& info) { return std::string(info.param.name); });

// The T: ahead of X:1, the second T: and the whole of X:2 have to be left out; the blank line ends
// the first tune.
TEST(AbcReader, TakesTitleAndOriginOfTheFirstTuneOnly) {
  engine::MelodyReading reading = engine::readAbc(
      "%abc-2.1\nT:Not this one\n\nX:1\nT:Frère Jacques\nT:Brother John\nO:Traditional, "
      "France\nK:G\nGABG|\n\n"
      "X:2\nT:Second\nO:Elsewhere\nK:C\ncdef|\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.title, "Frère Jacques");
  EXPECT_EQ(reading.melody.origin, "Traditional, France");
  EXPECT_EQ(reading.melody.notes, (std::vector<int>{67, 69, 71, 67}));
}

TEST(AbcReader, LeavesTitleAndOriginEmptyWhenTheTuneNamesNone) {
  engine::MelodyReading reading = engine::readAbc("X:1\nK:C\nC\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.title, "");
  EXPECT_EQ(reading.melody.origin, "");
}

TEST(AbcReader, ReadsLatinOneTitlesAsText) {
  // The byte E8 is è in Latin-1 but not valid UTF-8 with an r after it, so it has to be converted;
  // the control byte 01 is dropped.
  engine::MelodyReading reading = engine::readAbc("X:1\nT:Fr\xe8re\x01 Jacques\nK:C\nC\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.title, "Frère Jacques");
}

struct FaultCase {
  const char* name;
  std::string text;
  MelodyFault fault;
  const char* error;
};

class AbcFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(AbcFaults, RefusedWithOneLine) {
  const FaultCase& c = GetParam();
  engine::MelodyReading reading = engine::readAbc(c.text);
  EXPECT_EQ(reading.fault, c.fault);
  EXPECT_EQ(reading.error, c.error);
  // A refused tune hands back no notes, not even those ahead of the fault: openChord has C and D
  // before its open bracket.
  EXPECT_TRUE(reading.melody.notes.empty());
}

// An unclosed construct counts as cut short when the tune ends on its line. noBody is refused
// although X:2 has a note, since just the first tune is read. The binary case passes its length of
// 10, because a plain literal would stop at the NUL. The note limit applies after repeats: 2001
// notes played twice make 4002, over 4000. tooBig pads with 4 << 20 spaces, so the lines before
// them take it past 4 MB.
INSTANTIATE_TEST_SUITE_P(
    Faults, AbcFaults,
    testing::Values(
        FaultCase{"plainText", "hello\nworld\n", MelodyFault::NotMelodyFile, "not a MIDI or ABC file"},
        FaultCase{"binary", std::string("X:1\nK:C\n\0C", 10), MelodyFault::NotMelodyFile,
                  "not a MIDI or ABC file"},
        FaultCase{"headerOnly", "X:1\nT:Tune\nM:4/4\n", MelodyFault::CutShort, "the ABC file is cut short"},
        FaultCase{"openChord", "X:1\nK:C\nCD[CE", MelodyFault::CutShort, "the ABC file is cut short"},
        FaultCase{"openChordSymbol", "X:1\nK:C\nCD \"G7\n\n", MelodyFault::CutShort,
                  "the ABC file is cut short"},
        FaultCase{"openGraceNotes", "X:1\nK:C\nCD {ga", MelodyFault::CutShort, "the ABC file is cut short"},
        FaultCase{"openInlineField", "X:1\nK:C\nCD [K:G", MelodyFault::CutShort, "the ABC file is cut short"},
        FaultCase{"restsOnly", "X:1\nT:Quiet\nK:C\nz4 | x2 \"G\" !fermata! |]\n", MelodyFault::NoNotes,
                  "the ABC file holds no notes"},
        FaultCase{"noBody", "X:1\nT:Tune\n\nX:2\nK:C\nC\n", MelodyFault::NoNotes,
                  "the ABC file holds no notes"},
        FaultCase{"tooManyNotes", "X:1\nK:C\n" + std::string(4001, 'C'), MelodyFault::TooManyNotes,
                  "the ABC file holds too many notes (more than 4000)"},
        FaultCase{"tooManyOncePlayedOut", "X:1\nK:C\n|:" + std::string(2001, 'C') + ":|",
                  MelodyFault::TooManyNotes, "the ABC file holds too many notes (more than 4000)"},
        FaultCase{"tooBig", "X:1\nK:C\nC" + std::string(4 << 20, ' '), MelodyFault::TooBig,
                  "the ABC file is too big (more than 4 MB)"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(AbcReader, TakesFourThousandNotes) {
  // 2000 notes played twice make exactly 4000, the most the reader takes; one more inside the
  // repeat would make 4002.
  engine::MelodyReading reading = engine::readAbc("X:1\nK:C\n|:" + std::string(2000, 'C') + ":|");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.notes.size(), 4000u);
}

TEST(AbcReader, AnUnclosedConstructBeforeTheLastLineSkipsOnlyItsLine) {
  // The open quote swallows the D up to the line's end; the C before it and the E on the next line
  // remain, giving 60 and 64.
  engine::MelodyReading reading = engine::readAbc("X:1\nK:C\nC \"G7 D\nE\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.notes, (std::vector<int>{60, 64}));
}

}  // namespace
