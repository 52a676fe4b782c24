/*
 * Translates between rows of the SQLite table kv and StoredValue, a value being stored as a kind
 * name beside a plain number. hasKvShape checks the table's columns, loadKeyValues reads its rows
 * through readStoredValue, and bindValue does the reverse for a statement that writes. The kind
 * names must stay the same in both directions.
 */
#include "engine/store/key_values.h"

#include <sqlite3.h>

#include <limits>
#include <string_view>

#include "engine/store/sqlite_statement.h"

namespace engine::storage {
namespace {

// The cases follow the order of the alternatives in StoredValue; reordering those would label
// values with the wrong kind.
const char* kindName(const StoredValue& v) {
  switch (v.index()) {
    case 0:
      return "bool";
    case 1:
      return "int";
    default:
      return "float";
  }
}

}  // namespace

// A false result with rc SQLITE_OK means the columns were read to the end but are too few, as with
// a missing table, which yields no rows. A mismatch found midway leaves rc at SQLITE_ROW, and
// other codes are SQLite errors.
bool hasKvShape(sqlite3* db, int& rc) {
  Statement info;
  if (!info.prepare(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('kv') ORDER BY cid")) {
    rc = sqlite3_errcode(db);
    return false;
  }
  struct Column {
    const char* name;
    const char* type;
    int notNull;
    int pk;
  };
  // The value column has no declared type, so SQLite keeps integers and floats as they were bound,
  // which readStoredValue relies on.
  const Column expected[] = {{"key", "TEXT", 1, 1}, {"kind", "TEXT", 1, 0}, {"value", "", 1, 0}};
  std::size_t n = 0;
  while ((rc = sqlite3_step(info.stmt)) == SQLITE_ROW) {
    if (n >= std::size(expected)) return false;
    const Column& c = expected[n++];
    auto text = [&](int col) {
      const unsigned char* t = sqlite3_column_text(info.stmt, col);
      return std::string_view(t ? reinterpret_cast<const char*>(t) : "");
    };
    if (sqlite3_stricmp(std::string(text(0)).c_str(), c.name) != 0 ||
        sqlite3_stricmp(std::string(text(1)).c_str(), c.type) != 0 ||
        sqlite3_column_int(info.stmt, 2) != c.notNull || sqlite3_column_int(info.stmt, 3) != c.pk)
      return false;
  }
  if (rc != SQLITE_DONE) return false;
  rc = SQLITE_OK;
  return n == std::size(expected);
}

// On success rc is left at SQLITE_DONE, not SQLITE_OK. On failure, values may already hold the
// rows read before it.
bool loadKeyValues(sqlite3* db, KeyValues& values, UnreadableKeys& unreadable, std::string& reason, int& rc) {
  Statement select;
  if (!select.prepare(db, "SELECT key, kind, value FROM kv")) {
    rc = sqlite3_errcode(db);
    reason = sqlite3_errmsg(db);
    return false;
  }
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    sqlite3_stmt* s = select.stmt;
    const char* key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    int keyBytes = sqlite3_column_bytes(s, 0);
    const char* kind = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (!key || !kind || sqlite3_column_type(s, 0) != SQLITE_TEXT) {
      reason = "a row without a text key or kind";
      rc = SQLITE_FORMAT;
      return false;
    }
    // Built with the byte count, so a key containing a zero byte is not cut short.
    std::string k(key, keyBytes);
    std::string_view kd(kind);
    StoredValue value;
    if (readStoredValue(s, 1, value)) {
      values[k] = value;
    } else if (kd != "bool" && kd != "int" && kd != "float") {
      // One bad value does not stop the load: its key is set aside with a reason and the next row
      // is read.
      unreadable.emplace_back(k, "it is of unknown kind '" + std::string(kd) + "'");
    } else {
      unreadable.emplace_back(k, "it holds a value that is not of kind '" + std::string(kd) + "'");
    }
  }
  if (rc != SQLITE_DONE) {
    reason = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

bool readStoredValue(sqlite3_stmt* s, int kindColumn, StoredValue& out) {
  const char* kind = reinterpret_cast<const char*>(sqlite3_column_text(s, kindColumn));
  if (!kind) return false;
  std::string_view kd(kind);
  // The type is asked for before the number is fetched, since SQLite leaves it undefined after a
  // conversion.
  int type = sqlite3_column_type(s, kindColumn + 1);
  sqlite3_int64 whole = sqlite3_column_int64(s, kindColumn + 1);
  // Only 0 and 1 pass: 2 & ~1 is 2, so it is refused rather than read as true.
  if (kd == "bool" && type == SQLITE_INTEGER && (whole & ~1LL) == 0) {
    out = whole != 0;
  } else if (kd == "int" && type == SQLITE_INTEGER && whole >= std::numeric_limits<int>::min() &&
             whole <= std::numeric_limits<int>::max()) {
    // The range check comes first, so 2147483648 is refused instead of wrapping to a negative
    // number.
    out = static_cast<int>(whole);
  } else if (kd == "float" && (type == SQLITE_FLOAT || type == SQLITE_INTEGER)) {
    out = static_cast<float>(sqlite3_column_double(s, kindColumn + 1));
  } else {
    return false;
  }
  return true;
}

// Fills parameters 2 (kind) and 3 (value); parameter 1 is left to the caller.
void bindValue(sqlite3_stmt* s, const StoredValue& value) {
  // SQLITE_STATIC makes no copy, which holds because kindName returns string literals.
  sqlite3_bind_text(s, 2, kindName(value), -1, SQLITE_STATIC);
  if (const float* f = std::get_if<float>(&value)) {
    sqlite3_bind_double(s, 3, *f);
  } else if (const int* i = std::get_if<int>(&value)) {
    sqlite3_bind_int64(s, 3, *i);
  } else {
    sqlite3_bind_int64(s, 3, std::get<bool>(value) ? 1 : 0);
  }
}

}  // namespace engine::storage
