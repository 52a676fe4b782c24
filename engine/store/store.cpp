/*
 * Flushes the store one last time, then asks which keys remain unsaved; if there are any, their
 * names go comma-joined to stderr with the reason.
 */
#include "engine/store/store.h"

#include <cstdio>

namespace engine {

bool flushBeforeExit(Store& store, const char* program) {
  store.flush();
  std::vector<std::string> keys = store.unsaved();
  if (keys.empty()) return true;
  std::string names;
  for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key;
  std::string why = store.problem();
  std::fprintf(stderr, "%s: progress not saved (%s): %s\n", program,
               why.empty() ? "unknown reason" : why.c_str(), names.c_str());
  return false;
}

}  // namespace engine
