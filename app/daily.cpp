/*
 * Links the day's challenge to the save's table of played days. The challenge in play is held in
 * memory here and is not written to the save by its setter. addDailyTry looks a day up by its date
 * text, then inserts a row or updates the found one by rowid; raiseDailyBest can lift the best
 * afterwards without counting another try. Both compare through beats, so the mode's order decides
 * which result is better. The lookup, the streak and the reply all read the table through
 * dailyDays, which checks the rows.
 */
#include "app/daily.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "app/mode_catalog.h"
#include "engine/core/engine.h"
#include "engine/store/store.h"

namespace {

std::optional<DailyChallenge> inPlay;

constexpr auto whole = engine::cellOf<std::int64_t>;

/// True when a beats b by the order of the challenge's mode.
bool beats(const DailyChallenge& challenge, int a, int b) {
  const ModeEntry* mode = findModeByWord(challenge.mode);
  bool lowerWins = mode && mode->order == RecordOrder::LowerWins;
  // Strict either way, so an equal result does not replace the stored best. A mode the catalog
  // does not know is compared as higher wins.
  return lowerWins ? a < b : a > b;
}

}  // namespace

DailyChallenge todaysChallenge() {
  return dailyChallenge(engine::Engine::current().today());
}

const std::optional<DailyChallenge>& challengeInPlay() {
  return inPlay;
}

void setChallengeInPlay(std::optional<DailyChallenge> challenge) {
  inPlay = std::move(challenge);
}

std::vector<DailyDay> dailyDays() {
  std::vector<DailyDay> days;
  int skipped = 0;
  for (const engine::TableRow& row : engine::store().rows(kDailyTable)) {
    auto date = row.find("date");
    const std::int64_t* rowid = whole(row, "rowid");
    const std::int64_t* tries = whole(row, "tries");
    const std::string* text = date == row.end() ? nullptr : std::get_if<std::string>(&date->second);
    // The rowid is needed for later updates and the date for lookups, so a row lacking either, or
    // its tries, is dropped. A missing best is allowed and stays empty.
    if (!rowid || !tries || !text || !engine::parseDate(*text)) {
      ++skipped;
      continue;
    }
    DailyDay day;
    day.rowid = *rowid;
    day.date = *text;
    day.tries = static_cast<int>(*tries);
    if (const std::int64_t* best = whole(row, "best")) day.best = static_cast<int>(*best);
    days.push_back(std::move(day));
  }
  if (skipped) engine::log("daily: skipped %d row(s) that hold no day", skipped);
  return days;
}

std::optional<DailyDay> dailyDayOf(const std::string& date) {
  for (DailyDay& day : dailyDays())
    if (day.date == date) return day;
  return std::nullopt;
}

int dailyStreak(const std::vector<DailyDay>& days, const engine::CivilDate& today) {
  auto played = [&](std::int64_t d) {
    std::string text = engine::dateText(engine::dateOfDays(d));
    for (const DailyDay& day : days)
      if (day.date == text && day.tries > 0) return true;
    return false;
  };
  std::int64_t d = engine::daysFromEpoch(today);
  // Steps back one day only, so an unplayed today does not break the run. With the 7th to 9th
  // played and today the 10th, counting starts at the 9th and gives 3; with the 9th unplayed too,
  // it gives 0.
  if (!played(d)) --d;
  int streak = 0;
  while (played(d)) {
    ++streak;
    --d;
  }
  return streak;
}

bool addDailyTry(const DailyChallenge& challenge, int result, bool canBeBest) {
  std::optional<DailyDay> day = dailyDayOf(challenge.date);
  // A day without a row or without a best takes any result that may count; otherwise the result
  // must beat the stored one.
  bool isBest = canBeBest && (!day || !day->best || beats(challenge, result, *day->best));
  if (!day) {
    engine::TableRow row;
    row["date"] = challenge.date;
    row["mode"] = challenge.mode;
    row["level"] =
        challenge.level ? engine::Cell(static_cast<std::int64_t>(challenge.level)) : engine::Cell();
    row["song"] = challenge.song;
    row["seed"] = static_cast<std::int64_t>(challenge.seed);
    row["best"] = isBest ? engine::Cell(static_cast<std::int64_t>(result)) : engine::Cell();
    row["tries"] = std::int64_t{1};
    engine::store().insertRow(kDailyTable, std::move(row));
    return isBest;
  }
  engine::TableRow cells;
  cells["tries"] = static_cast<std::int64_t>(day->tries + 1);
  // Left out when the best stands, so the update names only the tries.
  if (isBest) cells["best"] = static_cast<std::int64_t>(result);
  engine::store().updateRow(kDailyTable, day->rowid, cells);
  return isBest;
}

bool raiseDailyBest(const DailyChallenge& challenge, int result) {
  std::optional<DailyDay> day = dailyDayOf(challenge.date);
  // Without a row there is nothing to raise: this never inserts a day.
  if (!day || (day->best && !beats(challenge, result, *day->best))) return false;
  engine::store().updateRow(kDailyTable, day->rowid, {{"best", static_cast<std::int64_t>(result)}});
  return true;
}

std::string challengeWord(const DailyChallenge& challenge) {
  return "daily:" + challenge.date;
}

std::string dailyReply() {
  DailyChallenge today = todaysChallenge();
  std::vector<DailyDay> days = dailyDays();
  nlohmann::ordered_json reply;
  reply["date"] = today.date;
  reply["mode"] = today.mode;
  reply["level"] = today.level ? nlohmann::ordered_json(today.level) : nlohmann::ordered_json(nullptr);
  reply["song"] = today.song;
  reply["seed"] = today.seed;
  reply["streak"] = dailyStreak(days, engine::Engine::current().today());
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const DailyDay& day : days) {
    nlohmann::ordered_json row;
    row["date"] = day.date;
    row["best"] = day.best ? nlohmann::ordered_json(*day.best) : nlohmann::ordered_json(nullptr);
    row["tries"] = day.tries;
    rows.push_back(std::move(row));
  }
  reply["days"] = std::move(rows);
  return reply.dump();
}
