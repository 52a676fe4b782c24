/*
 * Turns a tune file's bytes into a list of pitches, or into a fault with a line of text to show.
 * readMelodyFile loads the bytes through readMelodyBytes and passes them to readMelody, which
 * picks the MIDI or ABC reader by content, not by file name. Faults come back as return values,
 * wrapped by melodyFailure. Octave folding and text cleaning stand apart from that path, and no
 * function here keeps state between calls.
 */
#include "engine/music/melody.h"

#include <algorithm>
#include <cassert>
#include <fstream>
#include <system_error>

#include "engine/music/abc_reader.h"
#include "engine/music/midi_reader.h"

namespace engine {

std::string melodyFaultText(MelodyFault fault, std::string_view kind) {
  std::string file = "the " + std::string(kind) + " file";
  switch (fault) {
    case MelodyFault::None:
      return {};
    case MelodyFault::Unreadable:
      return file + " could not be read";
    case MelodyFault::NotMelodyFile:
      return "not a MIDI or ABC file";
    case MelodyFault::CutShort:
      return file + " is cut short";
    case MelodyFault::Damaged:
      return file + " is damaged";
    case MelodyFault::Unsupported:
      return file + " is of format 2 (independent sequences), which is not supported";
    case MelodyFault::NoNotes:
      return file + " holds no notes";
    case MelodyFault::OnlyPercussion:
      return file + " holds only percussion";
    case MelodyFault::TooManyNotes:
      return file + " holds too many notes (more than " + std::to_string(kMaxMelodyNotes) + ")";
    case MelodyFault::TooBig:
      return file + " is too big (more than " + std::to_string(kMaxMelodyFileBytes >> 20) + " MB)";
  }
  // Reached only by a value outside the enum, since the switch covers each named fault.
  return file + " is damaged";
}

MelodyReading melodyFailure(MelodyFault fault, std::string_view kind) {
  MelodyReading reading;
  reading.fault = fault;
  reading.error = melodyFaultText(fault, kind);
  return reading;
}

std::vector<int> foldIntoRange(std::vector<int> notes, NoteRange range) {
  assert(range.high - range.low >= 11);
  for (int& note : notes) {
    // Rounds the distance up to whole octaves: with 55 to 84, note 40 is 15 short, (15 + 11) / 12
    // gives 2 octaves, and it becomes 64. A raised note ends at most 11 above low, so the asserted
    // span keeps the next line from moving it back down.
    if (note < range.low) note += (range.low - note + 11) / 12 * 12;
    if (note > range.high) note -= (note - range.high + 11) / 12 * 12;
  }
  return notes;
}

MelodyReading readMelody(std::string_view bytes) {
  if (bytes.size() > kMaxMelodyFileBytes) return melodyFailure(MelodyFault::TooBig, "melody");
  if (bytes.starts_with("MThd")) return readMidi(bytes);
  if (looksLikeAbc(bytes)) return readAbc(bytes);
  return melodyFailure(MelodyFault::NotMelodyFile, "melody");
}

MelodyFault readMelodyBytes(const std::filesystem::path& path, std::string& bytes) {
  bytes.clear();
  std::error_code error;
  // This overload reports through error instead of throwing; a path with no size to give, such as
  // a pipe, falls through to the bounded read below.
  auto size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxMelodyFileBytes) return MelodyFault::TooBig;
  std::ifstream in(path, std::ios::binary);
  if (!in) return MelodyFault::Unreadable;
  // In pieces, at most one byte past the limit: a file that grew, or a pipe, is still refused
  // without being held whole, and a small file costs its own size (the book is read at launch).
  char piece[64 * 1024];
  while (in && bytes.size() <= kMaxMelodyFileBytes) {
    // For a file of exactly 4194304 bytes, 64 full pieces reach the limit and the loop runs once
    // more, asking for 1 byte. If that byte exists the result is still None, and readMelody then
    // refuses the bytes by their size.
    std::size_t want = std::min(sizeof piece, kMaxMelodyFileBytes + 1 - bytes.size());
    in.read(piece, static_cast<std::streamsize>(want));
    bytes.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  // A short last read sets the end and fail bits, which is the normal finish; only bad means the
  // stream itself failed.
  if (in.bad()) {
    bytes.clear();
    return MelodyFault::Unreadable;
  }
  return MelodyFault::None;
}

MelodyReading readMelodyFile(const std::filesystem::path& path) {
  std::string bytes;
  if (MelodyFault fault = readMelodyBytes(path, bytes); fault != MelodyFault::None)
    return melodyFailure(fault, "melody");
  return readMelody(bytes);
}

namespace {

// The length of the UTF-8 sequence at i, or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
  if (length == 0 || i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
  if (length == 3 && ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) >= 0xA0)))
    return 0;
  if (length == 4 && ((lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) >= 0x90)))
    return 0;
  return length;
}

}  // namespace

std::string cleanMelodyText(std::string_view raw) {
  constexpr std::size_t kMaxBytes = 120;
  // One malformed sequence switches the entire text to Latin-1, so the encoding is settled before
  // a byte is copied.
  bool utf8 = true;
  for (std::size_t i = 0; i < raw.size() && utf8;) {
    std::size_t length = utf8Length(raw, i);
    utf8 = length > 0;
    i += length;
  }
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    std::string piece;
    if (utf8) {
      std::size_t length = utf8Length(raw, i);
      piece = std::string(raw.substr(i, length));
      i += length;
    } else {
      auto byte = static_cast<unsigned char>(raw[i++]);
      if (byte < 0x80) {
        piece = std::string(1, static_cast<char>(byte));
      } else {
        // A Latin-1 byte equals its code point, so from 0x80 up it takes two bytes of UTF-8: 0xE9
        // becomes 0xC3 0xA9.
        piece = {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
      }
    }
    auto first = static_cast<unsigned char>(piece[0]);
    if (first < 0x20 || first == 0x7F) piece = first == '\t' ? " " : "";
    // C1 controls (U+0080..U+009F) are as unprintable as C0 ones.
    if (piece.size() == 2 && first == 0xC2 && static_cast<unsigned char>(piece[1]) < 0xA0) piece.clear();
    if (piece.empty() || (piece == " " && (text.empty() || text.back() == ' '))) continue;
    // Stops before a character that does not fit: 119 bytes plus a two-byte one would be 121, so
    // 119 are kept.
    if (text.size() + piece.size() > kMaxBytes) break;
    text += piece;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace engine
