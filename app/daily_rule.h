#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/core/civil_date.h"

// The daily challenge of a UTC date, by one rule of ours that every copy of the game and the
// server apply alike, without asking anyone. This unit depends on nothing but the standard
// library and engine/core/civil_date, so that a server links it as it is. The rule, as the README writes it
// out:
//
//   d  = days from 1970-01-01 to the date (UTC), negative before it
//   x  = d as an unsigned 64-bit number, then four draws of splitmix64 from x:
//        x += 0x9e3779b97f4a7c15; z = x; z = (z ^ z >> 30) * 0xbf58476d1ce4e5b9;
//        z = (z ^ z >> 27) * 0x94d049bb133111eb; draw = z ^ z >> 31
//   mode  = kDailyModes[draw1 % 4]           (classic, zen, arcade, twister)
//   level = draw2 % 4 + 1 for classic and zen, else 0 (no level)
//   song  = kDailySongs[draw3 % 48]          (the six tunes, then the book's other 42 songs)
//   seed  = draw4 >> 32                      (the play's random source)

/// One day's challenge.
struct DailyChallenge {
  std::string date;  ///< "YYYY-MM-DD"
  std::string mode;  ///< the mode's word in `games`: "classic", "zen", "arcade", "twister"
  int level = 0;     ///< 1 to 4 where the mode has levels, else 0
  std::string song;  ///< a song id of the song book ("tune:3", "book:sakura")
  std::uint32_t seed = 0;
};

/// The modes a daily may be, in the rule's order: those open to every player.
std::span<const char* const> dailyModes();
/// The songs a daily may play, in the rule's order.
std::span<const char* const> dailySongs();
/// The challenge of a date.
DailyChallenge dailyChallenge(const engine::CivilDate& date);
