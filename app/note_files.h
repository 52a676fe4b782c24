#pragma once

#include <string>

inline constexpr int kSoundSets = 4;
inline constexpr int kLowestNote = 55;   // G3
inline constexpr int kHighestNote = 84;  // C6

/// The file of one note of a sound set, by its MIDI note number: the eight scale notes
/// C4 to C5 keep their numbered names ("sound2_1.mp3" is C4), every other semitone from
/// kLowestNote to kHighestNote lies under notes/ by its number ("notes/sound2_m61.mp3").
/// Empty for a set or a note that has no file.
std::string noteFile(int soundSet, int midi);
