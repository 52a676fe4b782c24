#pragma once

#include <string_view>

#include "engine/music/melody.h"

namespace engine {

/// The melody of a Standard MIDI File (format 0 or 1): the top note of each onset on its
/// most melodic channel, and the title from the file's first track name.
///
/// The most melodic channel is, among the channels other than 10 (percussion) that have at
/// least a quarter as many onsets as the busiest one, the one with the highest mean pitch
/// (ties go to the lower channel). A sustained channel, whose notes are held a half note or
/// longer on average (a pad), is left out unless every such channel is sustained. An onset
/// is a group of note-ons of one channel that start within kMidiOnsetTicks(division) ticks
/// of the group's first note, so a chord, even one played a few ticks apart, counts once.
MelodyReading readMidi(std::string_view bytes);

/// Ticks within which note-ons start one onset: a 24th of a quarter note (at least 2).
int midiOnsetTicks(int ticksPerQuarter);

}  // namespace engine
