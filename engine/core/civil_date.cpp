/*
 * Turns "YYYY-MM-DD" text into dates and back, and dates into a count of days from 1970-01-01 and
 * back, all in integer arithmetic. A moment in seconds becomes a whole day count first and takes
 * its date from that. Only the parser checks its input; the other functions use the fields as they
 * come.
 */
#include "engine/core/civil_date.h"

#include <charconv>
#include <cstdio>

namespace engine {
namespace {

bool isLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int monthLength(int year, int month) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kLengths[month - 1];
}

}  // namespace

std::optional<CivilDate> parseDate(std::string_view text) {
  // Length and dashes are checked first, so the fixed digit positions read below are all within
  // the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t length, int& out) {
    for (std::size_t i = from; i < from + length; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    std::from_chars(text.data() + from, text.data() + from + length, out);
    return true;
  };
  CivilDate date;
  if (!number(0, 4, date.year) || !number(5, 2, date.month) || !number(8, 2, date.day)) return std::nullopt;
  // The month's range is tested before monthLength, which uses it as a table index.
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > monthLength(date.year, date.month))
    return std::nullopt;
  return date;
}

std::string dateText(const CivilDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

// Days from the civil date and back, by the well-known era arithmetic (400-year cycles).
std::int64_t daysFromEpoch(const CivilDate& date) {
  std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Months count from March (March 0, February 11), so the leap day falls at the end of the
  // shifted year.
  std::int64_t mp = (date.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080; 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate dateOfDays(std::int64_t days) {
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<int>(yoe + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

CivilDate utcDateOf(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  // Division rounds toward zero, so second -1 would land on day 0; stepping back gives 1969-12-31.
  if (seconds % 86400 < 0) --days;
  return dateOfDays(days);
}

}  // namespace engine
