// The MIDI reader on files made here byte by byte: each case shows one thing a real file
// holds (running status, silent note-ons, several tracks) or one way a file goes wrong.

#include "engine/music/midi_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using engine::MelodyFault;

// Writes the highest byte first, as MIDI stores its numbers: be(480, 2) gives 01 E0. Bits above
// the asked width are dropped.
std::string be(std::uint32_t value, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += char((value >> (8 * i)) & 0xFF);
  return s;
}

// Builds the number from its end: the last byte holds the low seven bits with the top bit clear,
// and each byte put before it has the top bit set to say that more follow. 480 is 3 * 128 + 96, so
// it becomes 83 60; zero still gives one byte.
std::string varLength(std::uint32_t value) {
  std::string s(1, char(value & 0x7F));
  while (value >>= 7) s.insert(s.begin(), char(0x80 | (value & 0x7F)));
  return s;
}

// Takes numbers instead of a string literal, so zero bytes and hex digits next to each other need
// no care.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += char(b);
  return s;
}

// The track count is written as given and not checked against the tracks that follow, which lets a
// case promise more or fewer than it holds.
std::string header(int format, int tracks, int division = 480) {
  return "MThd" + be(6, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
}

// Counts the length from the events but adds no end-of-track event; callers append kEnd themselves
// or go through formatZero.
std::string track(const std::string& events) {
  return "MTrk" + be(std::uint32_t(events.size()), 4) + events;
}

// A note-on of a channel (0-based) after a delta, a note-off, and both a beat apart.
std::string on(std::uint32_t delta, int channel, int key, int velocity = 80) {
  // The channel fills the low four bits of the status byte, so it must stay between 0 and 15.
  return varLength(delta) + bytes({0x90 | channel, key, velocity});
}
std::string off(std::uint32_t delta, int channel, int key) {
  return varLength(delta) + bytes({0x80 | channel, key, 64});
}
// The note-off comes 480 ticks after the note-on, one quarter at the default division. The next
// note starts at that same tick, far outside the onset window, so notes made in a row are read as
// separate onsets.
std::string note(int channel, int key) {
  return on(0, channel, key) + off(480, channel, key);
}
std::string notes(int channel, std::initializer_list<int> keys) {
  std::string s;
  for (int key : keys) s += note(channel, key);
  return s;
}
// The event has a delta of zero, so it can stand between notes without moving them in time.
std::string meta(int type, const std::string& data) {
  return bytes({0x00, 0xFF, type}) + varLength(std::uint32_t(data.size())) + data;
}
const std::string kEnd = bytes({0x00, 0xFF, 0x2F, 0x00});

// Adds the end-of-track event after the given events, so even a case with broken events has a
// whole track chunk around them.
std::string formatZero(const std::string& events) {
  return header(0, 1) + track(events + kEnd);
}

// Format 1: a conductor track with the name and tempo, a bass, the tune and drums.
std::string band() {
  // The conductor track has no notes, yet the title comes from it, since its name stands before
  // the bass track's.
  std::string conductor = meta(0x03, "Band Tune") + meta(0x51, bytes({0x07, 0xA1, 0x20})) + kEnd;
  // With eight notes the bass is busier than the seven-note tune, so counting notes alone would
  // pick the wrong line.
  std::string bass = meta(0x03, "Bass") + notes(1, {36, 43, 36, 43, 36, 43, 36, 43}) + kEnd;
  std::string tune = notes(0, {64, 62, 60, 62, 64, 64, 64}) + kEnd;
  // Channel 9, counted from 0, is percussion. These ten notes are both the highest and the most
  // numerous in the file, so the tune is found only if the channel is left out.
  std::string drums = notes(9, {81, 82, 81, 82, 81, 82, 81, 82, 81, 82}) + kEnd;
  return header(1, 4) + track(conductor) + track(bass) + track(tune) + track(drums);
}

// Events at absolute ticks, merged into one track's events (stable by tick), so that lines
// of several channels can share one track as a format 0 file holds them.
struct Timed {
  std::uint32_t tick;
  std::string event;  // the bytes after the delta
};
std::string merged(std::vector<Timed> events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
  std::string s;
  std::uint32_t now = 0;
  for (const Timed& e : events) {
    s += varLength(e.tick - now) + e.event;
    now = e.tick;
  }
  return s;
}
// A line of notes one after another, each held `length` ticks (released when `release`).
std::vector<Timed> line(int channel, const std::vector<int>& keys, std::uint32_t length,
                        bool release = true) {
  std::vector<Timed> events;
  std::uint32_t at = 0;
  for (int key : keys) {
    events.push_back({at, bytes({0x90 | channel, key, 80})});
    if (release) events.push_back({at + length, bytes({0x80 | channel, key, 64})});
    at += length;
  }
  return events;
}
std::vector<Timed> operator+(std::vector<Timed> a, const std::vector<Timed>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// 32 quarter notes of a tune, and 8 whole notes (16 half notes) of a pad above it.
const std::vector<int> kTune = {60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 72, 71, 69, 67, 65,
                                64, 65, 67, 69, 71, 72, 74, 72, 71, 69, 67, 65, 64, 62, 60, 60};
const std::vector<int> kPad = {84, 86, 88, 84, 86, 88, 89, 84};
const std::vector<int> kHalfNotePad = {84, 86, 88, 84, 86, 88, 89, 84, 84, 86, 88, 84, 86, 88, 89, 84};

// The name becomes part of the test's name, so it must be unique in its list and hold just
// letters, digits and underscores.
struct NotesCase {
  const char* name;
  std::string file;
  std::vector<int> notes;
  std::string title;
};

class MidiNotes : public testing::TestWithParam<NotesCase> {};

TEST_P(MidiNotes, ReadAsMade) {
  const NotesCase& c = GetParam();
  engine::MelodyReading reading = engine::readMidi(c.file);
  ASSERT_TRUE(reading.ok()) << reading.error;
  EXPECT_EQ(reading.melody.notes, c.notes);
  EXPECT_EQ(reading.melody.title, c.title);
  // A MIDI file gives no origin, so the field must stay empty.
  EXPECT_EQ(reading.melody.origin, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, MidiNotes,
    testing::Values(
        NotesCase{"noteOnsAndOffs", formatZero(notes(0, {60, 62, 64})), {60, 62, 64}, ""},
        // One status byte, then pairs; a note-on of velocity 0 ends a note, it starts none.
        NotesCase{"runningStatusAndSilentNoteOns",
                  formatZero(bytes({0x00, 0x90, 60, 80, 0x83, 0x60, 60, 0,    0x00, 62, 80,
                                    0x83, 0x60, 62, 0,  0x00, 64,   80, 0x83, 0x60, 64, 0})),
                  {60, 62, 64},
                  ""},
        NotesCase{"runningStatusAcrossAMetaEvent",
                  formatZero(on(0, 0, 60) + meta(0x01, "text") + bytes({0x10, 60, 0, 0x10, 67, 80})),
                  {60, 67},
                  ""},
        NotesCase{
            "formatOneTakesTheTuneNotTheBassOrDrums", band(), {64, 62, 60, 62, 64, 64, 64}, "Band Tune"},
        NotesCase{"firstTrackNameIsTheTitle",
                  formatZero(meta(0x01, "a remark") + meta(0x03, " Ode to Joy ") + meta(0x03, "Later") +
                             notes(0, {64})),
                  {64},
                  "Ode to Joy"},
        NotesCase{"chordGivesItsTopNote",
                  formatZero(on(0, 0, 60) + on(0, 0, 67) + on(0, 0, 64) + off(480, 0, 60) + off(0, 0, 64) +
                             off(0, 0, 67) + note(0, 62)),
                  {67, 62},
                  ""},
        // At 480 ticks a quarter, notes up to 20 ticks apart start one onset.
        NotesCase{
            "spreadChordWithinTheWindow", formatZero(on(0, 0, 60) + on(20, 0, 72) + on(0, 0, 64)), {72}, ""},
        NotesCase{"notesBeyondTheWindow", formatZero(on(0, 0, 60) + on(21, 0, 59)), {60, 59}, ""},
        NotesCase{"sysexAndEscapesSkippedByLength",
                  formatZero(bytes({0x00, 0xF0, 0x04, 0x90, 0x45, 0x45, 0xF7}) +
                             bytes({0x00, 0xF7, 0x03, 0x90, 0x46, 0x46}) + notes(0, {65})),
                  {65},
                  ""},
        NotesCase{"otherMessagesSkipped",
                  formatZero(bytes({0x00, 0xC0, 5, 0x00, 0xB0, 7, 100, 0x00, 0xE0, 0, 64, 0x00, 0xD0, 90,
                                    0x00, 0xA0, 60, 10}) +
                             notes(0, {66})),
                  {66},
                  ""},
        NotesCase{"unknownChunksSkipped",
                  header(0, 1) + "XFIH" + be(3, 4) + "abc" + track(notes(0, {61}) + kEnd),
                  {61},
                  ""},
        NotesCase{"bytesAfterTheEndOfTrackIgnored",
                  header(0, 1) + track(notes(0, {60}) + kEnd + "\x90\x40"),
                  {60},
                  ""},
        NotesCase{"longerHeader",
                  "MThd" + be(8, 4) + be(0, 2) + be(1, 2) + be(96, 2) + "xx" + track(notes(0, {70}) + kEnd),
                  {70},
                  ""},
        // A high line with too few notes is an ornament, not the tune.
        NotesCase{"fewHighNotesLoseToTheBusyLine",
                  header(1, 2) + track(notes(0, {60, 62, 64, 65, 67, 69, 71, 72, 74}) + kEnd) +
                      track(notes(1, {96, 98}) + kEnd),
                  {60, 62, 64, 65, 67, 69, 71, 72, 74},
                  ""},
        // A pad as high as the tune and a quarter as busy is held too long to be the tune.
        NotesCase{"tuneUnderAPadOfWholeNotes",
                  header(1, 2) + track(merged(line(0, kTune, 480)) + kEnd) +
                      track(merged(line(1, kPad, 1920)) + kEnd),
                  kTune, ""},
        NotesCase{"tuneUnderAPadInOneTrack", formatZero(merged(line(1, kPad, 1920) + line(0, kTune, 480))),
                  kTune, ""},
        NotesCase{"tuneUnderAPadOfHalfNotes",
                  formatZero(merged(line(4, kTune, 480) + line(2, kHalfNotePad, 960))), kTune, ""},
        // Notes never released sound to the end of their track.
        NotesCase{"tuneUnderAPadNeverReleased",
                  formatZero(merged(line(0, kTune, 480) + line(1, kPad, 1920, false))), kTune, ""},
        // Just under a half note held on average is a tune still, and the higher line wins.
        NotesCase{"heldJustUnderAHalfNoteIsNoPad",
                  formatZero(merged(line(0, kTune, 480) + line(1, kPad, 959))), kPad, ""},
        // In SMPTE time (25 frames of 40 ticks a second) a second stands for a half note.
        NotesCase{"padInSmpteTime",
                  header(0, 1, 0xE728) + track(merged(line(0, kTune, 250) + line(1, kPad, 1000)) + kEnd),
                  kTune, ""},
        // A slow tune alone is read even though every note is held long.
        NotesCase{"slowTuneAlone", formatZero(merged(line(0, kPad, 1920))), kPad, ""},
        NotesCase{"higherLineWinsOverTheBass",
                  header(1, 2) + track(notes(2, {40, 41, 42, 43, 44, 45, 46, 47}) + kEnd) +
                      track(notes(3, {70, 71, 72}) + kEnd),
                  {70, 71, 72},
                  ""}),
    [](const testing::TestParamInfo<NotesCase>& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  std::string file;
  MelodyFault fault;
};

class MidiFaults : public testing::TestWithParam<FaultCase> {};

// The message must be the shared text for the fault with "MIDI" filled in, and no notes read
// before the fault may be left in the result.
TEST_P(MidiFaults, RefusedWithOneLine) {
  const FaultCase& c = GetParam();
  engine::MelodyReading reading = engine::readMidi(c.file);
  EXPECT_EQ(reading.fault, c.fault) << reading.error;
  EXPECT_EQ(reading.error, engine::melodyFaultText(c.fault, "MIDI"));
  EXPECT_TRUE(reading.melody.notes.empty());
}

// The huge lengths are far beyond the bytes present: 8F FF FF 7F is 33,554,431, and 0xFFFFFFF0
// added to a 32-bit position would wrap round to a small one. A header length of 4 is complete in
// its file, so it is damaged, not cut short. Drum notes and silent notes are told apart: the first
// give OnlyPercussion, the second NoNotes. The last case adds 4 MB of zeros to a good file, which
// takes it past the size limit.
INSTANTIATE_TEST_SUITE_P(
    Faults, MidiFaults,
    testing::Values(
        FaultCase{"notMidi", "RIFF\x10\x00\x00\x00WAVEfmt ", MelodyFault::NotMelodyFile},
        FaultCase{"formatTwo", header(2, 1) + track(notes(0, {60}) + kEnd), MelodyFault::Unsupported},
        FaultCase{"unknownFormat", header(7, 1) + track(notes(0, {60}) + kEnd), MelodyFault::Damaged},
        FaultCase{"onlyPercussion", formatZero(notes(9, {36, 38, 42})), MelodyFault::OnlyPercussion},
        FaultCase{"onlySilentNotes", formatZero(on(0, 0, 60, 0) + on(0, 0, 62, 0)), MelodyFault::NoNotes},
        FaultCase{"noTracks", header(1, 0), MelodyFault::NoNotes},
        FaultCase{"hugeTrackLength", header(0, 1) + "MTrk" + be(0xFFFFFFFF, 4) + notes(0, {60}),
                  MelodyFault::CutShort},
        FaultCase{"hugeHeaderLength", "MThd" + be(0xFFFFFFF0, 4) + be(0, 2) + be(1, 2) + be(96, 2),
                  MelodyFault::CutShort},
        FaultCase{"hugeMetaLength",
                  formatZero(bytes({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F}) + notes(0, {60})),
                  MelodyFault::CutShort},
        FaultCase{"hugeSysexLength", formatZero(bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F})),
                  MelodyFault::CutShort},
        FaultCase{"fiveByteLength", formatZero(bytes({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 80})),
                  MelodyFault::Damaged},
        FaultCase{"dataWithoutStatus", formatZero(bytes({0x00, 60, 80})), MelodyFault::Damaged},
        FaultCase{"statusInData", formatZero(bytes({0x00, 0x90, 60, 0x90})), MelodyFault::Damaged},
        FaultCase{"systemMessageInTrack", formatZero(bytes({0x00, 0xF2, 0, 0})), MelodyFault::Damaged},
        FaultCase{"shortHeaderLength", "MThd" + be(4, 4) + be(0, 2) + be(1, 2), MelodyFault::Damaged},
        FaultCase{"tooBig", formatZero(notes(0, {60})) + std::string(4 << 20, '\0'), MelodyFault::TooBig}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A cut exactly between two tracks leaves whole chunks, but the header promises four tracks, so
// this too must count as cut short. The loop starts at one byte, where a lone M is already taken
// as the start of a MIDI file.
TEST(MidiReader, EveryCutOfAFileIsCutShort) {
  std::string file = band();
  for (std::size_t size = 1; size < file.size(); ++size) {
    engine::MelodyReading reading = engine::readMidi(file.substr(0, size));
    EXPECT_EQ(reading.fault, MelodyFault::CutShort) << "cut at " << size << ": " << reading.error;
  }
  // Byte 30 lies inside the conductor's name: 14 bytes of file header, 8 of track header, 4 of
  // event header, then "Band".
  EXPECT_EQ(engine::readMidi(file.substr(0, 30)).error, "the MIDI file is cut short");
}

TEST(MidiReader, HoldsAtMostFourThousandNotes) {
  std::string many;
  // Each note takes 9 bytes, so the file is about 36 KB and meets the note limit long before the
  // size limit.
  for (int i = 0; i < 4000; ++i) many += note(0, 60 + i % 12);
  EXPECT_EQ(engine::readMidi(formatZero(many)).melody.notes.size(), 4000u);
  engine::MelodyReading reading = engine::readMidi(formatZero(many + note(0, 60)));
  EXPECT_EQ(reading.fault, MelodyFault::TooManyNotes);
  EXPECT_EQ(reading.error, "the MIDI file holds too many notes (more than 4000)");
}

// The window is a twenty-fourth of a quarter, 480 / 24 = 20 and 96 / 24 = 4, but not less than 2:
// a division of 24 would give 1.
TEST(MidiReader, OnsetWindowFollowsTheDivision) {
  EXPECT_EQ(engine::midiOnsetTicks(480), 20);
  EXPECT_EQ(engine::midiOnsetTicks(96), 4);
  EXPECT_EQ(engine::midiOnsetTicks(24), 2);
  // At 96 ticks a quarter, notes 5 ticks apart are two onsets.
  std::string file = "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(96, 2) +
                     track(on(0, 0, 60) + on(4, 0, 64) + on(5, 0, 62) + kEnd);
  // Notes 60 at tick 0 and 64 at tick 4 share an onset, which keeps the higher one; 62 at tick 9
  // starts the next.
  EXPECT_EQ(engine::readMidi(file).melody.notes, (std::vector<int>{64, 62}));
}

}  // namespace
