#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Calendar dates in UTC, for what a run does by the day; the standard library alone, so any
// program of ours links it as it is.

namespace engine {

/// A calendar date of the proleptic Gregorian calendar.
struct CivilDate {
  int year = 1970;
  int month = 1;  ///< 1 to 12
  int day = 1;    ///< 1 to the month's length
  bool operator==(const CivilDate&) const = default;
};

/// "YYYY-MM-DD" (years 1 to 9999) read strictly; nullopt for anything else or a day the
/// month lacks.
std::optional<CivilDate> parseDate(std::string_view text);
/// "YYYY-MM-DD".
std::string dateText(const CivilDate& date);
/// Days from 1970-01-01 (negative before it).
std::int64_t daysFromEpoch(const CivilDate& date);
/// The date that many days from 1970-01-01.
CivilDate dateOfDays(std::int64_t days);
/// The UTC date at a moment in seconds since 1970.
CivilDate utcDateOf(std::int64_t seconds);

}  // namespace engine
