/*
 * Turns a calendar date into a challenge by arithmetic alone, with no state kept between calls, so
 * the same date gives the same result. The day number seeds a small generator, whose four draws
 * pick the mode, level, song and seed in that order. The two tables are part of the rule, as draws
 * index them by position.
 */
#include "app/daily_rule.h"

#include <array>

namespace {

// Order matters: a draw of 6 gives 6 % 4 = 2, which is arcade, so moving a word would change past
// days.
constexpr std::array<const char*, 4> kDailyModes = {"classic", "zen", "arcade", "twister"};

// Fixed here, not read from the book: a song added to the book later must not change the
// challenge of a day already played. The book's four songs that are built-in tunes
// (twinkle-twinkle, jingle-bells, old-macdonald, london-bridge) are there as those tunes.
constexpr std::array<const char*, 48> kDailySongs = {
    "tune:1",
    "tune:2",
    "tune:3",
    "tune:4",
    "tune:5",
    "tune:6",
    "book:ode-to-joy",
    "book:frere-jacques",
    "book:greensleeves",
    "book:silent-night",
    "book:amazing-grace",
    "book:auld-lang-syne",
    "book:fur-elise",
    "book:brahms-lullaby",
    "book:eine-kleine-nachtmusik",
    "book:minuet-in-g",
    "book:canon-in-d",
    "book:oh-susanna",
    "book:yankee-doodle",
    "book:when-the-saints",
    "book:turkish-march",
    "book:the-entertainer",
    "book:row-your-boat",
    "book:mary-had-a-little-lamb",
    "book:deck-the-halls",
    "book:we-wish-you-a-merry-christmas",
    "book:o-christmas-tree",
    "book:joy-to-the-world",
    "book:good-king-wenceslas",
    "book:camptown-races",
    "book:red-river-valley",
    "book:aura-lee",
    "book:sakura",
    "book:korobeiniki",
    "book:la-cucaracha",
    "book:alouette",
    "book:hark-the-herald",
    "book:the-first-noel",
    "book:hall-of-the-mountain-king",
    "book:morning-mood",
    "book:blue-danube",
    "book:skip-to-my-lou",
    "book:this-old-man",
    "book:clementine",
    "book:new-world-largo",
    "book:god-save-the-king",
    "book:scarborough-fair",
    "book:hot-cross-buns",
};

// Advances x in place, so successive calls on one variable give successive draws.
std::uint64_t splitmix64(std::uint64_t& x) {
  x += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::span<const char* const> dailyModes() {
  return kDailyModes;
}

std::span<const char* const> dailySongs() {
  return kDailySongs;
}

DailyChallenge dailyChallenge(const engine::CivilDate& date) {
  // A date before 1970 wraps modulo 2^64, which is well defined: day -1 becomes 2^64 - 1.
  std::uint64_t x = static_cast<std::uint64_t>(engine::daysFromEpoch(date));
  std::uint64_t modeDraw = splitmix64(x);
  // Drawn even for modes without levels; skipping it there would shift the song and seed draws.
  std::uint64_t levelDraw = splitmix64(x);
  std::uint64_t songDraw = splitmix64(x);
  std::uint64_t seedDraw = splitmix64(x);
  DailyChallenge challenge;
  challenge.date = engine::dateText(date);
  challenge.mode = kDailyModes[modeDraw % kDailyModes.size()];
  bool hasLevels = challenge.mode == std::string_view("classic") || challenge.mode == std::string_view("zen");
  // Remainders 0 to 3 become levels 1 to 4.
  challenge.level = hasLevels ? static_cast<int>(levelDraw % 4) + 1 : 0;
  challenge.song = kDailySongs[songDraw % kDailySongs.size()];
  challenge.seed = static_cast<std::uint32_t>(seedDraw >> 32);
  return challenge;
}
