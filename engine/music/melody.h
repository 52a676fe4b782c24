#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

/// A tune as a line of pitches: MIDI note numbers in playing order, middle C is 60.
struct Melody {
  std::string title;   ///< empty when the file names none (callers use the file's name)
  std::string origin;  ///< composer or tradition, empty when unknown
  std::vector<int> notes;
};

/// Why a file gave no melody. Each has one line of text (melodyFaultText).
enum class MelodyFault {
  None,
  Unreadable,      ///< the file could not be opened or read
  NotMelodyFile,   ///< neither a Standard MIDI File nor ABC notation
  CutShort,        ///< the data ends inside a structure
  Damaged,         ///< a structure that no valid file holds (a bad status, an overlong number)
  Unsupported,     ///< a MIDI file of format 2 (independent sequences)
  NoNotes,         ///< parsed, but not one note sounds
  OnlyPercussion,  ///< every note is on the percussion channel
  TooManyNotes,    ///< more than kMaxMelodyNotes
  TooBig,          ///< more than kMaxMelodyFileBytes
};

/// The most notes a melody may hold once repeats are played out (a long song is a few hundred).
inline constexpr std::size_t kMaxMelodyNotes = 4000;
/// The largest file read, checked before reading all of it.
inline constexpr std::size_t kMaxMelodyFileBytes = 4u << 20;

/// A melody or the reason there is none.
struct MelodyReading {
  Melody melody;
  MelodyFault fault = MelodyFault::None;
  std::string error;  ///< one line naming the file kind and the fault; empty when read
  bool ok() const { return fault == MelodyFault::None; }
};

/// The line of text of a fault for a file of the named kind ("MIDI", "ABC" or "melody").
std::string melodyFaultText(MelodyFault fault, std::string_view kind);
/// A reading that failed with the fault's line of text.
MelodyReading melodyFailure(MelodyFault fault, std::string_view kind);

/// Pitches from low to high, both included.
struct NoteRange {
  int low;
  int high;
};
/// G3 to C6: the range the game's notes are rendered in.
inline constexpr NoteRange kRenderedNoteRange{55, 84};

/// Every note outside the range moved by whole octaves into it; notes inside stay. The range
/// must span at least eleven semitones so that every pitch class lies in it.
std::vector<int> foldIntoRange(std::vector<int> notes, NoteRange range = kRenderedNoteRange);

/// Reads MIDI or ABC by what the bytes hold ("MThd" first, or ABC fields).
MelodyReading readMelody(std::string_view bytes);
/// Reads a file of at most kMaxMelodyFileBytes; a larger one is refused before it is read whole.
MelodyReading readMelodyFile(const std::filesystem::path& path);
/// The bytes of a melody file, opened and read once (a pipe gives them only once), at most one
/// past kMaxMelodyFileBytes; None, or Unreadable or TooBig.
MelodyFault readMelodyBytes(const std::filesystem::path& path, std::string& bytes);

/// Text fit to show: control characters dropped, Latin-1 read as such when the bytes are not
/// UTF-8, spaces trimmed, at most 120 bytes (cut on a character boundary).
std::string cleanMelodyText(std::string_view raw);

}  // namespace engine
