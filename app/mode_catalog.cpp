/*
 * Answers questions about the play modes from one table, either the game's own or one swapped in.
 * The lookups search modeCatalog() in order, so a swap changes them all at once, and they return
 * pointers or references into that table, not copies.
 */
#include "app/mode_catalog.h"

#include "engine/core/engine.h"
#include "engine/store/store.h"

namespace {

// Empty while the game's own modes are in play.
std::span<const ModeEntry> swapped;

}  // namespace

std::span<const ModeEntry> modeCatalog() {
  return swapped.empty() ? gameModes() : swapped;
}

void useModeCatalog(std::span<const ModeEntry> modes) {
  swapped = modes;
}

const ModeEntry* findMode(int whichLevel) {
  for (const ModeEntry& m : modeCatalog())
    if (m.whichLevel == whichLevel) return &m;
  return nullptr;
}

const ModeEntry* findModeOfClass(std::string_view className) {
  for (const ModeEntry& m : modeCatalog())
    if (className == m.className) return &m;
  return nullptr;
}

const ModeEntry* findModeByWord(std::string_view word) {
  for (const ModeEntry& m : modeCatalog())
    if (word == m.word) return &m;
  return nullptr;
}

// The last return is reached only when the catalog has no mode with levels; it keeps the reference
// valid.
const ModeEntry& levelModeOf(int whichLevel) {
  const ModeEntry* mode = findMode(whichLevel);
  if (mode && mode->levels) return *mode;
  for (const ModeEntry& m : modeCatalog())
    if (m.levels) return m;
  return gameModes().front();
}

// A mode with levels owns every key that begins with its recordKey: "ClassicHighScore" matches
// "ClassicHighScore2". Without levels the key must match exactly.
const ModeEntry* findModeOfKey(std::string_view key) {
  for (const ModeEntry& m : modeCatalog())
    if (m.levels ? key.starts_with(m.recordKey) : key == m.recordKey) return &m;
  return nullptr;
}

bool isTimed(const ModeEntry& mode) {
  return mode.order == RecordOrder::LowerWins;
}

// For a timed mode both 0 (absent key) and 1000 (kNoTime) mean no result, while 999 is one.
bool isResult(const ModeEntry& mode, int best) {
  return isTimed(mode) ? best > 0 && best < kNoTime : best > 0;
}

engine::Vec2 labelPlaceOf(const ModeEntry& mode) {
  if (mode.labelPlace) return *mode.labelPlace;
  return mode.levels ? engine::Vec2{270, 290} : engine::Vec2{270, 370};
}

std::string recordKeyOf(const ModeEntry& mode, int level) {
  return mode.levels ? std::string(mode.recordKey) + std::to_string(level) : std::string(mode.recordKey);
}

bool isModeOpen(const ModeEntry& mode) {
  return !mode.unlockKey || engine::store().getBool(mode.unlockKey);
}
