#pragma once

// A save that another tool has written text into that is not UTF-8: a key, a games column,
// and a BLOB where the score's number belongs. Beside them, one good key and one good row.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "driver_process.h"

namespace foreign_text {

/// The key and the row that are fine, and the bytes that are not.
inline const char* const kGoodKey = "ArcadeHighScore";
inline constexpr int kGoodScore = 4242;
inline const std::string kBadKey = "Classic\xff\xfeHighScore";

/// Launches the game once in dataDir (so the save has its schema), then adds the rows.
inline void write(const std::filesystem::path& dataDir) {
  {
    proof::DriverProcess first({"--headless", "--data-dir", dataDir.string()});
    ASSERT_TRUE(first.ask(R"({"cmd":"step","seconds":3})"));
    first.ask(R"({"cmd":"quit"})");
    ASSERT_EQ(first.wait(), 0);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dataDir / "progress.db").c_str(), &db), SQLITE_OK);
  const std::string script =
      "UPDATE kv SET value = 4242 WHERE key = 'ArcadeHighScore';"
      "INSERT INTO kv VALUES(CAST(X'436c6173736963fffe4869676853636f7265' AS TEXT), 'int', 7);"
      "INSERT INTO games(mode, level, score, ended_at, outcome) VALUES('arcade', NULL, 4242, 1700000000, "
      "'won');"
      "INSERT INTO games(mode, level, score, ended_at, outcome) "
      "  VALUES(CAST(X'436cff' AS TEXT), 1, 10, 1700000001, 'lost');"
      "INSERT INTO games(mode, level, score, ended_at, outcome) VALUES('zen', NULL, X'ff00ff', 1700000002, "
      "'won');";
  char* error = nullptr;
  int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

}  // namespace foreign_text
