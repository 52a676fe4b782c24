#pragma once

// Song files made by the tests themselves, and the save's tables as SQLite reads them.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace song_files {

/// A Standard MIDI File of one track: its name (none when empty), then each pitch a quarter
/// note on the channel (9 is percussion).
inline std::string midi(const std::string& trackName, const std::vector<int>& pitches, int channel = 0) {
  std::string track;
  if (!trackName.empty()) {
    track += std::string("\x00\xFF\x03", 3);
    track += static_cast<char>(trackName.size());
    track += trackName;
  }
  for (int p : pitches) {
    track += {'\x00', static_cast<char>(0x90 | channel), static_cast<char>(p), '\x64'};
    track += {'\x60', static_cast<char>(0x80 | channel), static_cast<char>(p), '\x00'};
  }
  track += std::string("\x00\xFF\x2F\x00", 4);
  std::string file("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk", 18);
  for (int shift : {24, 16, 8, 0}) file += static_cast<char>((track.size() >> shift) & 0xFF);
  return file + track;
}

inline void write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

/// Runs SQL on a save as another program would; empty when it ran, else SQLite's words.
inline std::string execute(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string why;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    why = sqlite3_errmsg(db);
  } else {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) why = message ? message : "?";
    sqlite3_free(message);
  }
  sqlite3_close(db);
  return why;
}

/// Every row of every table of a save, as text by table; nullopt when SQLite cannot read it
/// whole (why says so). Opened for writing, as the game opens it: a writer killed mid-write
/// leaves a journal that the next opener rolls back.
inline std::optional<std::map<std::string, std::vector<std::string>>> saveRows(
    const std::filesystem::path& file, std::string& why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    why = std::string("open: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::nullopt;
  }
  auto each = [&](const std::string& sql, auto row) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      why = sql + ": " + sqlite3_errmsg(db);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) why = sql + ": " + sqlite3_errmsg(db);
    return rc == SQLITE_DONE;
  };
  auto text = [](sqlite3_stmt* st, int c) {
    const unsigned char* t = sqlite3_column_text(st, c);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string("NULL");
  };
  std::map<std::string, std::vector<std::string>> out;
  std::string integrity;
  bool ok = each("PRAGMA integrity_check", [&](sqlite3_stmt* st) { integrity += text(st, 0); });
  if (ok && integrity != "ok") {
    why = "integrity_check: " + integrity;
    ok = false;
  }
  std::vector<std::string> tables;
  ok = ok && each("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                  [&](sqlite3_stmt* st) { tables.push_back(text(st, 0)); });
  for (const std::string& table : tables) {
    std::vector<std::string>& rows = out[table];
    ok = ok && each("SELECT * FROM \"" + table + "\"", [&](sqlite3_stmt* st) {
           std::string row;
           for (int c = 0; c < sqlite3_column_count(st); ++c) row += (c ? "|" : "") + text(st, c);
           rows.push_back(row);
         });
  }
  sqlite3_close(db);
  if (!ok) return std::nullopt;
  return out;
}

/// The songs table's rows as {title, notes} by id; nullopt when the save cannot be read.
struct SongRow {
  std::string title, origin, kind, notes;
};
inline std::optional<std::map<std::int64_t, SongRow>> songRows(const std::filesystem::path& file,
                                                               std::string& why) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    why = std::string("open: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::nullopt;
  }
  std::map<std::int64_t, SongRow> out;
  sqlite3_stmt* st = nullptr;
  bool hasTable = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = 'songs'", -1, &st, nullptr) ==
      SQLITE_OK)
    hasTable = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  bool ok = true;
  if (hasTable) {
    ok = sqlite3_prepare_v2(db, "SELECT id, title, origin, kind, notes FROM songs", -1, &st, nullptr) ==
         SQLITE_OK;
    auto text = [&](int c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW)
      out[sqlite3_column_int64(st, 0)] = {text(1), text(2), text(3), text(4)};
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(st);
  }
  if (!ok) why = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace song_files
