/*
 * Holds the table of the game's play modes and finds entries by number, class name, stored word or
 * record key. The lookups walk `active`, which starts as the built-in table and can be pointed at
 * another by useModeCatalog. They return pointers into that table rather than copies, so a result
 * is valid only while the table lives. Entries are filled by position, so a field added to
 * ModeEntry or moved within it must be matched in each entry here.
 */
#include "app/mode_catalog.h"

#include "app/progress.h"
#include "app/screen.h"
#include "engine/core/engine.h"
#include "modes/arcade_mode.h"
#include "modes/classic.h"
#include "modes/color_sequence.h"
#include "modes/twins.h"
#include "modes/twister_mode.h"
#include "modes/zen.h"

namespace {

// Gives each mode a plain function whose address the constant table can hold; the scene itself is
// made only when makeScene is called.
template <class Mode>
std::unique_ptr<engine::Scene> make() {
  return Screen::scene<Mode>();
}

constexpr std::array<const char*, 4> kRowLevels = {"25", "50", "75", "100"};
// Holds four null pointers, so code must look at levels before it uses a level name as text.
constexpr std::array<const char*, 4> kNoLevels = {};

// Zen wears picture 7. The three modes without levels carry their best on their balloon, so
// their names sit lower.
constexpr std::array<ModeEntry, 6> kModes = {{
    {1,
     "Classic",
     "classic",
     "classic",
     4,
     kRowLevels,
     kClassicHighScore,
     RecordOrder::LowerWins,
     RecordGames::Won,
     nullptr,
     nullptr,
     1,
     "Classic",
     90,
     {213.6f, 822.99f},
     {270, 290},
     make<classic>},
    {2,
     "Twister",
     "twister",
     "TwisterMode",
     0,
     kNoLevels,
     kTwisterHighScore,
     RecordOrder::HigherWins,
     RecordGames::RunToTheEnd,
     nullptr,
     nullptr,
     2,
     "Twister",
     90,
     {542.4f, 822.99f},
     {270, 370},
     make<TwisterMode>},
    {3,
     "Zen",
     "zen",
     "zen",
     4,
     {"30''", "50''", "80''", "120''"},
     kZenHighScore,
     RecordOrder::HigherWins,
     RecordGames::Won,
     nullptr,
     nullptr,
     7,
     "Zen",
     90,
     {213.6f, 512},
     {270, 290},
     make<zen>},
    {4,
     "Arcade",
     "arcade",
     "ArcadeMode",
     0,
     kNoLevels,
     kArcadeHighScore,
     RecordOrder::HigherWins,
     RecordGames::RunToTheEnd,
     nullptr,
     nullptr,
     4,
     "Arcade",
     90,
     {542.4f, 512},
     {270, 370},
     make<ArcadeMode>},
    {5,
     "Color Sequence",
     "colorSequence",
     "ColorSequence",
     4,
     kRowLevels,
     kColorSequenceHighScore,
     RecordOrder::LowerWins,
     RecordGames::Won,
     kColorSeqLevel,
     "Get 215 point in arcade mode.",
     5,
     "    Color Sequence",
     80,
     {213.6f, 197.63f},
     {270, 300},
     make<ColorSequence>},
    {6,
     "Twins",
     "twins",
     "Twins",
     0,
     kNoLevels,
     kTwinsHighScore,
     RecordOrder::HigherWins,
     RecordGames::RunToTheEnd,
     kTwinsLevel,
     "Get 215 point in Twister mode.",
     6,
     "Twins",
     90,
     {542.4f, 197.63f},
     {270, 370},
     make<Twins>},
}};

// A span owns nothing: it only refers to the table in use, which is why a swapped-in table has to
// stay alive.
std::span<const ModeEntry> active = kModes;

}  // namespace

std::span<const ModeEntry> modeCatalog() {
  return active;
}

std::span<const ModeEntry> gameModes() {
  return kModes;
}

void useModeCatalog(std::span<const ModeEntry> modes) {
  // The fallback keeps `active` from ever being empty.
  active = modes.empty() ? std::span<const ModeEntry>(kModes) : modes;
}

const ModeEntry* findMode(int whichLevel) {
  for (const ModeEntry& m : active)
    if (m.whichLevel == whichLevel) return &m;
  return nullptr;
}

const ModeEntry* findModeOfClass(std::string_view className) {
  for (const ModeEntry& m : active)
    if (className == m.className) return &m;
  return nullptr;
}

const ModeEntry* findModeByWord(std::string_view word) {
  for (const ModeEntry& m : active)
    if (word == m.word) return &m;
  return nullptr;
}

const ModeEntry& levelModeOf(int whichLevel) {
  const ModeEntry* mode = findMode(whichLevel);
  // Number 1 returns Classic itself. Number 2 finds Twister, which has no levels, so the loop
  // below picks the first entry that has them.
  if (mode && mode->levels) return *mode;
  for (const ModeEntry& m : active)
    if (m.levels) return m;
  // Reached only when the table in use has no mode with levels; the result is then the built-in
  // Classic, which may not be part of that table.
  return kModes[0];
}

const ModeEntry* findModeOfKey(std::string_view key) {
  // A mode with levels owns each key that begins with its recordKey, whatever follows, while a
  // mode without levels needs an exact match. The first match wins, so no family's key may be the
  // beginning of a later entry's key.
  for (const ModeEntry& m : active)
    if (m.levels ? key.starts_with(m.recordKey) : key == m.recordKey) return &m;
  return nullptr;
}

bool isTimed(const ModeEntry& mode) {
  return mode.order == RecordOrder::LowerWins;
}

std::string recordKeyOf(const ModeEntry& mode, int level) {
  // Level 3 appends "3" to the family's key. The level is not checked against the mode's range, so
  // the caller must pass a valid one.
  return mode.levels ? std::string(mode.recordKey) + std::to_string(level) : std::string(mode.recordKey);
}

bool isModeOpen(const ModeEntry& mode) {
  // The null test comes first, so a mode without an unlock flag is open without asking the store.
  return !mode.unlockKey || engine::store().getBool(mode.unlockKey);
}
