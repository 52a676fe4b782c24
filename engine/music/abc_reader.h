#pragma once

#include <string_view>

#include "engine/music/melody.h"

namespace engine {

/// Whether the text holds an ABC tune: an X: line with a number, or a K: line of a key's
/// words right after another field.
bool looksLikeAbc(std::string_view text);

/// The first tune of ABC text: title from T:, origin from O:, the notes of its first voice
/// that is not percussion (%%MIDI channel 10), with the key, its accidentals and shifts
/// (transpose=, octave=, clefs with -8/+8), the bar's accidentals and key changes applied,
/// repeats and endings played out, the header's P: order of parts, ties as one note, the
/// top note of each chord; rests, grace notes, decorations, overlays (&), chord symbols
/// and lengths are read past.
MelodyReading readAbc(std::string_view text);

}  // namespace engine
