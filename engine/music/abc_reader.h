#pragma once

#include <string_view>

#include "engine/music/melody.h"

namespace engine {

/// Whether the text holds an ABC tune: a line that starts with an X: or a K: field.
bool looksLikeAbc(std::string_view text);

/// The first tune of ABC text: title from T:, origin from O:, its notes with the key, the
/// bar's accidentals and key changes applied, repeats and endings played out, ties as one
/// note, the top note of each chord; rests, grace notes, decorations, chord symbols and
/// lengths are read past.
MelodyReading readAbc(std::string_view text);

}  // namespace engine
