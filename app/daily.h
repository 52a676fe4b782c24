#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/daily_rule.h"

// The daily challenge in the game: today's, the one being played, and the days of the save's
// `daily` table (one row a day played: its challenge, best and tries).

inline constexpr const char* kDailyTable = "daily";

/// Today's challenge, by the run's calendar (--date in tests).
DailyChallenge todaysChallenge();
/// The challenge the DAILY button started, while its games are played; nullopt otherwise.
const std::optional<DailyChallenge>& challengeInPlay();
void setChallengeInPlay(std::optional<DailyChallenge> challenge);

/// One day of the `daily` table.
struct DailyDay {
  std::int64_t rowid = 0;
  std::string date;
  std::optional<int> best;  ///< the day's best result; none until a game could set one
  int tries = 0;
};
/// Every day in the save, as stored; rows that hold no day are skipped with one log line.
std::vector<DailyDay> dailyDays();
/// The day of a date in the save; nullopt when it was not played.
std::optional<DailyDay> dailyDayOf(const std::string& date);
/// Days in a row the player took part, up to today; a streak whose last day is yesterday
/// still stands (today can still be played), one older is 0.
int dailyStreak(const std::vector<DailyDay>& days, const engine::CivilDate& today);

/// A game of the challenge has ended with result: one more try, and a new best of the day
/// when `canBeBest` and it beats the stored one by the mode's order. Inside the caller's
/// transaction. True when it was a new best of the day.
bool addDailyTry(const DailyChallenge& challenge, int result, bool canBeBest);
/// A game already counted scored more after its end: the day's best rises to it.
bool raiseDailyBest(const DailyChallenge& challenge, int result);
/// The challenge as the `games` row's `challenge` column names it: "daily:YYYY-MM-DD".
std::string challengeWord(const DailyChallenge& challenge);

/// The driver's `daily` reply: today's challenge, the streak and the save's days.
std::string dailyReply();
