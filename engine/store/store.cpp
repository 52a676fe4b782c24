/*
 * Keeps one mutex-guarded, process-wide set of private table names, and turns what a store's last
 * flush leaves unsaved into one stderr line and a false result.
 */
#include "engine/store/store.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace engine {
namespace {

std::mutex privateMutex;
// Hold privateMutex for as long as the returned reference is used.
std::set<std::string, std::less<>>& privateTables() {
  static std::set<std::string, std::less<>> tables;
  return tables;
}

}  // namespace

void keepTablePrivate(std::string_view table) {
  std::lock_guard lock(privateMutex);
  privateTables().emplace(table);
}

bool isPrivateTable(std::string_view table) {
  std::lock_guard lock(privateMutex);
  return privateTables().count(table) > 0;
}

bool flushBeforeExit(Store& store, const char* program) {
  store.flush();
  // flush() returns nothing, so what is still unsaved tells whether it landed.
  std::vector<std::string> keys = store.unsaved();
  if (keys.empty()) return true;
  std::string names;
  // Keys "a" and "b" give "a, b".
  for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key;
  std::string why = store.problem();
  std::fprintf(stderr, "%s: progress not saved (%s): %s\n", program,
               why.empty() ? "unknown reason" : why.c_str(), names.c_str());
  return false;
}

}  // namespace engine
