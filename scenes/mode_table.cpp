// The table of the game's modes: one entry a mode, written by name. It stands above the
// modes it makes, so the catalog below it (`app/mode_catalog.*`) knows no mode's class.

#include "app/mode_catalog.h"
#include "app/progress.h"
#include "app/screen.h"
#include "modes/arcade_mode.h"
#include "modes/classic.h"
#include "modes/color_sequence.h"
#include "modes/twins.h"
#include "modes/twister_mode.h"
#include "modes/zen.h"

namespace {

template <class Mode>
std::unique_ptr<engine::Scene> make() {
  return Screen::scene<Mode>();
}

constexpr std::array<const char*, 4> kRowLevels = {"25", "50", "75", "100"};

// Zen wears picture 7. The modes without levels carry their best on their balloon, so the
// names of the others sit lower.
constexpr ModeEntry kModes[] = {
    {.whichLevel = 1,
     .name = "Classic",
     .word = "classic",
     .className = "classic",
     .levels = 4,
     .levelNames = kRowLevels,
     .recordKey = kClassicHighScore,
     .order = RecordOrder::LowerWins,
     .recordGames = RecordGames::Won,
     .picture = 1,
     .label = "Classic",
     .makeScene = make<classic>},
    {.whichLevel = 2,
     .name = "Twister",
     .word = "twister",
     .className = "TwisterMode",
     .recordKey = kTwisterHighScore,
     .order = RecordOrder::HigherWins,
     .recordGames = RecordGames::RunToTheEnd,
     .picture = 2,
     .label = "Twister",
     .makeScene = make<TwisterMode>},
    {.whichLevel = 3,
     .name = "Zen",
     .word = "zen",
     .className = "zen",
     .levels = 4,
     .levelNames = {"30''", "50''", "80''", "120''"},
     .recordKey = kZenHighScore,
     .order = RecordOrder::HigherWins,
     .recordGames = RecordGames::Won,
     .picture = 7,
     .label = "Zen",
     .makeScene = make<zen>},
    {.whichLevel = 4,
     .name = "Arcade",
     .word = "arcade",
     .className = "ArcadeMode",
     .recordKey = kArcadeHighScore,
     .order = RecordOrder::HigherWins,
     .recordGames = RecordGames::RunToTheEnd,
     .picture = 4,
     .label = "Arcade",
     .makeScene = make<ArcadeMode>},
    {.whichLevel = 5,
     .name = "Color Sequence",
     .word = "colorSequence",
     .className = "ColorSequence",
     .levels = 4,
     .levelNames = kRowLevels,
     .recordKey = kColorSequenceHighScore,
     .order = RecordOrder::LowerWins,
     .recordGames = RecordGames::Won,
     .unlockKey = kColorSeqLevel,
     .hint = "Get 215 point in arcade mode.",
     .picture = 5,
     .label = "    Color Sequence",
     .labelSize = 80,
     .labelPlace = engine::Vec2{270, 300},
     .makeScene = make<ColorSequence>},
    {.whichLevel = 6,
     .name = "Twins",
     .word = "twins",
     .className = "Twins",
     .recordKey = kTwinsHighScore,
     .order = RecordOrder::HigherWins,
     .recordGames = RecordGames::RunToTheEnd,
     .unlockKey = kTwinsLevel,
     .hint = "Get 215 point in Twister mode.",
     .picture = 6,
     .label = "Twins",
     .makeScene = make<Twins>},
};

// A mode's number is its place in the table, from 1.
constexpr bool numberedInOrder() {
  int n = 0;
  for (const ModeEntry& mode : kModes)
    if (mode.whichLevel != ++n) return false;
  return true;
}
static_assert(numberedInOrder(), "each entry's whichLevel is its place in the table, from 1");

}  // namespace

std::span<const ModeEntry> gameModes() {
  return kModes;
}
