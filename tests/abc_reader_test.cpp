// The ABC reader on small tunes, one feature a case, against MIDI numbers counted by hand.

#include "engine/music/abc_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using engine::MelodyFault;

// One tune and the MIDI numbers it must read as. The test joins header and body itself, so a case
// holds just the feature it is about.
struct NotesCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique there and hold nothing but letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Must end with a line break, because the body is appended straight after it.
  std::string header;  // fields between X: and the body (K: included)
  // Needs no line break at its end, since the test adds one.
  std::string body;
  // In playing order, with repeats, endings, parts and ties already worked out. C is 60 and c is
  // 72; a rest adds nothing.
  std::vector<int> notes;
};

class AbcNotes : public testing::TestWithParam<NotesCase> {};

// Wraps each case in the smallest tune that holds it, reads it and compares the whole list, so an
// extra, missing or misplaced note fails as surely as a wrong one.
TEST_P(AbcNotes, ReadAsCounted) {
  const NotesCase& c = GetParam();
  // The number and title are the same for all cases, and the reader sees them before the case's
  // own header fields.
  engine::MelodyReading reading = engine::readAbc("X:1\nT:Case\n" + c.header + c.body + "\n");
  // Stops here on a refusal, so the log shows the reader's own reason instead of a long difference
  // between note lists.
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.notes, c.notes);
}

// How some numbers come about: in keyD, F and C are sharp, so FCcfG is 66 61 73 78 67. In
// endingLists the passes are C D, C E, C D, C F, as ending 1 also serves pass 3. Notes outside 0
// to 127 move by whole octaves: c''''' would be 132 and becomes 120, C,,,,,, would be -12 and
// becomes 0, and C shifted by 130 is 190, which six octaves down is 118. A tie into the next bar
// carries its sharp, but the following c there is natural again: 73, 72.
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
        NotesCase{"windowsLineEnds", "K:C\r\n", "C D\r\nE", {60, 62, 64}},
        // Several voices: the first, never one after another.
        NotesCase{"firstVoiceOfTheHeader", "V:1\nV:2\nK:C\n", "V:2\nAAAA\nV:1\nCDE", {60, 62, 64}},
        NotesCase{"voicesInTheBody", "K:C\n", "V:1\nCD|\nV:2\nEF|\nV:1\nGA|", {60, 62, 67, 69}},
        NotesCase{"inlineVoices", "K:C\n", "[V:1] CD | [V:2] EF |\n[V:1] G |", {60, 62, 67}},
        NotesCase{"drumVoiceIsPassedOver",
                  "K:C\n",
                  "V:drum\n%%MIDI channel 10\nFFFF|\nV:tune\nCDE|\nV:drum\nFF|",
                  {60, 62, 64}},
        NotesCase{"drumVoiceByInstruction", "K:C\n", "V:1\nI:MIDI channel 10\nFF|\nV:2\nC|", {60}},
        NotesCase{"overlayInABar", "K:C\n", "CDE & GAB|c", {60, 62, 64, 72}},
        NotesCase{"overlayKeepsItsAccidentals", "K:C\n", "C & ^F|F", {60, 65}},
        NotesCase{"overlayOverBars", "K:C\n", "GA(&Bc|de&FG|AB&)cd|", {67, 69, 71, 72, 74, 76, 72, 74}},
        NotesCase{"eachVoiceItsKey", "K:C\n", "V:1\nF|\nV:2\nF|\nK:G\nF|\nV:1\nF|", {65, 65}},
        NotesCase{"voiceShifts", "V:1 transpose=2\nV:2 octave=-1\nK:C\n", "V:2\nC\nV:1\nC", {62}},
        NotesCase{"voiceOctave", "K:C\n", "V:drum\n%%MIDI channel 10\nC\nV:2 octave=-1 clef=bass\nC", {48}},
        // The key field's extras.
        NotesCase{"clefKeepsTheKey", "K:Gm clef=bass\n", "B b", {70, 82}},
        NotesCase{"bareClefKeepsTheKey", "K:Gm bass\n", "B b", {70, 82}},
        NotesCase{"middleAndStaffLinesKeepTheKey", "K:G middle=d stafflines=4\n", "F B", {66, 71}},
        NotesCase{"quotedVoiceNameKeepsTheKey", "K:D\n", "V:1 name=\"Alto =C\"\nC", {61}},
        NotesCase{"clefAloneKeepsTheKey", "K:D\n", "F\nK:clef=bass\nF\nK:bass\nF", {66, 66, 66}},
        NotesCase{"octaveModifier", "K:C octave=1\n", "C", {72}},
        NotesCase{"transposeModifier", "K:C transpose=-2\n", "C", {58}},
        NotesCase{"clefAnOctaveDown", "K:C treble-8\n", "C [K:clef=treble] C", {48, 60}},
        NotesCase{"explicitAccidentalsOnly", "K:D exp _b ^g\n", "FCBGc", {65, 60, 70, 68, 72}},
        NotesCase{"accidentalsAfterTheTonic", "K:C^f^c\n", "FCG", {66, 61, 67}},
        NotesCase{"separateModeWord", "K:A minor\n", "FCG", {65, 60, 67}},
        NotesCase{"highlandPipes", "K:HP\n", "FCGfcg", {66, 61, 67, 78, 73, 79}},
        NotesCase{"highlandPipesLowerP", "K:Hp\n", "FCGfcg", {66, 61, 67, 78, 73, 79}},
        NotesCase{"microtonesSoundAsTheirLetter", "K:D\n", "^/G _/F ^3/2G F", {67, 65, 67, 65}},
        // Endings.
        NotesCase{"firstEndingWithoutASecond",
                  "K:C\n",
                  "|: CDEF |1 GABc :| defg | gfed |]",
                  {60, 62, 64, 65, 67, 69, 71, 72, 60, 62, 64, 65, 74, 76, 77, 79, 79, 77, 76, 74}},
        NotesCase{"threeEndings", "K:C\n", "|: C |1 D :|2 E :|3 F |]", {60, 62, 60, 64, 60, 65}},
        NotesCase{"endingLists", "K:C\n", "|: C |1,3 D :|2 E :|4 F |]", {60, 62, 60, 64, 60, 62, 60, 65}},
        NotesCase{"endingRange", "K:C\n", "|: C |1-2 D :|3 E |]", {60, 62, 60, 62, 60, 64}},
        NotesCase{"partMarkInsideARepeat", "K:C\n", "P:A\n|: C\nP:B\n:: D :|", {60, 60, 62, 62}},
        // Ties, far notes, what a field is.
        NotesCase{"tieAcrossABarKeepsItsAccidental", "K:C\n", "^c2-|c2 c|", {73, 72}},
        NotesCase{"tieInTheBar", "K:C\n", "^c2-c2 c|", {73, 73}},
        NotesCase{"farNotesFoldByOctaves", "K:C\n", "c''''' C,,,,,, B,,,,,,", {120, 0, 11}},
        NotesCase{"farShiftFolds", "K:C transpose=130\n", "C", {118}},
        NotesCase{"musicLineBeginningLikeAField", "K:C\n", "CD\ng:|", {60, 62, 79, 60, 62, 79}},
        NotesCase{"typesetTextIsNotMusic", "K:C\n", "%%begintext\nA bag of beads\n%%endtext\nC", {60}},
        // Parts in the header's order.
        NotesCase{"partsInOrder", "P:BA\nK:C\n", "C D\nP:A\nE F\nP:B\nG A", {60, 62, 67, 69, 64, 65}},
        NotesCase{"partsGroupRepeated", "P:(AB)2\nK:C\n", "P:A\nE\nP:B\nG", {64, 67, 64, 67}},
        NotesCase{"partsCountedAndDotted", "P:A2.B\nK:C\n", "[P:A] |: C :| [P:B] D", {60, 60, 60, 60, 62}},
        NotesCase{"partNamedButMissing", "P:ACB\nK:C\n", "P:A\nE\nP:B\nG", {64, 67}},
        NotesCase{"partsNestedWithCounts",
                  "P: A(B2C)2\nK:C\n",
                  "P:A\nC\nP:B\nD\nP:C\nE",
                  {60, 62, 62, 64, 62, 62, 64}},
        NotesCase{"headerPartNameIsNoOrder", "P:March\nK:C\n", "P:A\nE\nP:B\nG", {64, 67}},
        NotesCase{"bodyPartsWithoutAnOrder", "K:C\n", "P:B\nG\nP:A\nE", {67, 64}}),
    [](const testing::TestParamInfo<NotesCase>& info) { return std::string(info.param.name); });

// Surrounds the wanted tune with others: a title before X:1 and a whole second tune after a blank
// line. Neither may leak into the result.
TEST(AbcReader, TakesTitleAndOriginOfTheFirstTuneOnly) {
  engine::MelodyReading reading = engine::readAbc(
      "%abc-2.1\nT:Not this one\n\nX:1\nT:Frère Jacques\nT:Brother John\nO:Traditional, "
      "France\nK:G\nGABG|\n\n"
      "X:2\nT:Second\nO:Elsewhere\nK:C\ncdef|\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  // Of the tune's own two T: lines the first one counts; the second is neither joined to it nor
  // put in its place.
  EXPECT_EQ(reading.melody.title, "Frère Jacques");
  EXPECT_EQ(reading.melody.origin, "Traditional, France");
  // Had the reader run on into X:2, its cdef would add 72, 74, 76 and 77 here.
  EXPECT_EQ(reading.melody.notes, (std::vector<int>{67, 69, 71, 67}));
}

// Title and origin are optional: a tune without them is read successfully, and the caller gets
// empty strings, not a fault.
TEST(AbcReader, LeavesTitleAndOriginEmptyWhenTheTuneNamesNone) {
  engine::MelodyReading reading = engine::readAbc("X:1\nK:C\nC\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.title, "");
  EXPECT_EQ(reading.melody.origin, "");
}

// Field text goes through the same line rules as music. After C++ unescaping the title holds \%
// followed later by a bare %: the first is a literal percent sign, the second starts a comment,
// and the blank before that comment is dropped too.
TEST(AbcReader, ReadsEscapedPercentAndContinuedFieldsAsText) {
  engine::MelodyReading reading =
      engine::readAbc("X:1\nT:100\\% Swing % a comment\nO:Half \\\nand half\nK:C\nC\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.title, "100% Swing");
  // The backslash at the line's end joins the next line to the O: field, so "and half" is read as
  // text and not as music.
  EXPECT_EQ(reading.melody.origin, "Half and half");
  EXPECT_EQ(reading.melody.notes, (std::vector<int>{60}));
}

TEST(AbcReader, PlaysEveryPassOfALongRepeat) {
  // Twenty passes over a hundred notes: far more walking than the tune has signs.
  std::string passes = "1";
  // Builds "1,2,3" and so on up to 20, an ending list that makes the single ending D serve all the
  // passes.
  for (int n = 2; n <= 20; ++n) passes += "," + std::to_string(n);
  engine::MelodyReading reading =
      engine::readAbc("X:1\nK:C\n|:" + std::string(100, 'C') + "|" + passes + " D:|\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  // Each pass plays the hundred C and then D, 101 notes, which gives 2020 in all and stays below
  // the limit of 4000.
  EXPECT_EQ(reading.melody.notes.size(), 20u * 101u);
}

// A text and whether the sniffer should take it for ABC.
struct SniffCase {
  const char* name;
  std::string text;
  // The answer expected from looksLikeAbc.
  bool abc;
};

class AbcSniff : public testing::TestWithParam<SniffCase> {};

// Asks for the yes or no alone; whether the tune would then read without a fault is not part of
// this test.
TEST_P(AbcSniff, TellsAbcFromOtherText) {
  EXPECT_EQ(engine::looksLikeAbc(GetParam().text), GetParam().abc);
}

// A missing X: does not rule a text out, as tuneWithoutNumber shows. The prose cases go the other
// way: they have lines starting with X:, T: or K:, yet must be refused, so field letters at the
// start of a line are not enough when ordinary words follow them.
INSTANTIATE_TEST_SUITE_P(
    Sniff, AbcSniff,
    testing::Values(SniffCase{"numberedTune", "X:1\nK:G\nGABc\n", true},
                    SniffCase{"tuneWithoutNumber", "T:Air\nM:3/4\nK:Gm clef=bass\nGABc\n", true},
                    SniffCase{"proseWithALineBeginningK", "Dear Kim,\nK: is for kiwi.\nSee you\n", false},
                    SniffCase{"proseWithFieldLikeLines", "T: tomorrow\nK: the keys are under the mat\n",
                              false},
                    SniffCase{"proseWithX", "X: marks the spot\nK: is next\n", false}),
    [](const testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

// The byte e8 is è in Latin-1 but is not valid UTF-8 before an r, so the reader has to convert it.
// The control byte 01 must vanish without taking its neighbours along.
TEST(AbcReader, ReadsLatinOneTitlesAsText) {
  engine::MelodyReading reading = engine::readAbc("X:1\nT:Fr\xe8re\x01 Jacques\nK:C\nC\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  // The expected è is two bytes here where the input had one, so passing the bytes through
  // unchanged would fail.
  EXPECT_EQ(reading.melody.title, "Frère Jacques");
}

// A text the reader must refuse, with the fault and the message it must give.
struct FaultCase {
  const char* name;
  // A std::string, so that a text can hold a zero byte: the "binary" case passes its length of 10
  // explicitly, as a plain literal would end at the zero.
  std::string text;
  MelodyFault fault;
  // The complete message, not a part of it, so a change of wording in the reader has to be made
  // here as well.
  const char* error;
};

class AbcFaults : public testing::TestWithParam<FaultCase> {};

// Checks the three things a caller sees after a refusal: the kind of fault, its one-line message
// and an empty melody.
TEST_P(AbcFaults, RefusedWithOneLine) {
  const FaultCase& c = GetParam();
  engine::MelodyReading reading = engine::readAbc(c.text);
  EXPECT_EQ(reading.fault, c.fault);
  EXPECT_EQ(reading.error, c.error);
  // Notes read before the fault was met must not be handed out: openChord has already passed C and
  // D when its bracket turns out to be open.
  EXPECT_TRUE(reading.melody.notes.empty());
}

// The limit of 4000 counts notes as played, not as written: 2001 notes repeated once make 4002,
// 300 notes and an ending over 14 passes make 301 x 14 = 4214, and the nested part counts play A's
// one note 9 x 9 x 9 x 9 = 6561 times. A header that runs into the end of the file is cut short,
// while one ended by a blank line is a tune with no notes. The tooBig text is 4 MB of blanks plus
// nine more characters, so its single note does not matter.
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
        FaultCase{"onlyPercussion", "X:1\nK:C\nV:drums\n%%MIDI channel 10\nCCCC\n",
                  MelodyFault::OnlyPercussion, "the ABC file holds only percussion"},
        FaultCase{"tooManyOverManyPasses",
                  "X:1\nK:C\n|:" + std::string(300, 'C') + "|1,2,3,4,5,6,7,8,9,10,11,12,13,14 D:|",
                  MelodyFault::TooManyNotes, "the ABC file holds too many notes (more than 4000)"},
        FaultCase{"tooManyParts", "X:1\nP:(((A9)9)9)9\nK:C\nP:A\nC\n", MelodyFault::TooManyNotes,
                  "the ABC file holds too many notes (more than 4000)"},
        FaultCase{"tooBig", "X:1\nK:C\nC" + std::string(4 << 20, ' '), MelodyFault::TooBig,
                  "the ABC file is too big (more than 4 MB)"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The accepted side of the limit: 2000 notes played twice are exactly 4000, where the fault table
// refuses 4001 written out and 4002 played out.
TEST(AbcReader, TakesFourThousandNotes) {
  engine::MelodyReading reading = engine::readAbc("X:1\nK:C\n|:" + std::string(2000, 'C') + ":|");
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.notes.size(), 4000u);
}

// The counterpart of the open... cases in the fault table. There the construct is still open at
// the tune's last line and the file counts as cut short; here another line follows, so reading
// goes on.
TEST(AbcReader, AnUnclosedConstructBeforeTheLastLineSkipsOnlyItsLine) {
  engine::MelodyReading reading = engine::readAbc("X:1\nK:C\nC \"G7 D\nE\n");
  ASSERT_TRUE(reading.ok()) << reading.error;
  // C stands before the open quote and is kept, D is swallowed by it, and E on the next line is
  // read normally: 60, 64.
  EXPECT_EQ(reading.melody.notes, (std::vector<int>{60, 64}));
}

}  // namespace
