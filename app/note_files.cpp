#include "app/note_files.h"

#include <cstdio>

std::string noteFile(int soundSet, int midi) {
  if (soundSet < 1 || soundSet > kSoundSets || midi < kLowestNote || midi > kHighestNote) return {};
  // notes 1 to 8 of a set: C4 D4 E4 F4 G4 A4 B4 C5
  static const int kScale[] = {60, 62, 64, 65, 67, 69, 71, 72};
  char file[32];
  for (int number = 1; number <= 8; ++number)
    if (kScale[number - 1] == midi) {
      std::snprintf(file, sizeof file, "sound%d_%d.mp3", soundSet, number);
      return file;
    }
  std::snprintf(file, sizeof file, "notes/sound%d_m%d.mp3", soundSet, midi);
  return file;
}
