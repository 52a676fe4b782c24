/*
 * Reads one line at a time from a stream without storing more than the length limit, and checks
 * the text for excess nesting or length before it goes to a JSON parser. Call readJsonLine first,
 * then jsonLineFault on what it returned.
 */
#include "engine/headless/json_lines.h"

#include <algorithm>

namespace engine {

bool readJsonLine(std::istream& in, std::string& line) {
  line.clear();
  std::istream::sentry ready(in, /*noskipws=*/true);
  if (!ready) return false;
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  for (;;) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // A last line without its newline still counts: it returns true with only eofbit set, and
      // the next call returns false.
      in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    // One byte past the limit is kept so that jsonLineFault can tell a line is too long; the rest
    // is read and dropped.
    if (line.size() <= kLongestJsonLine) line.push_back(static_cast<char>(c));
  }
}

std::string jsonLineFault(std::string_view text) {
  // Only brackets outside strings count; a stray closing one is the parser's to report.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDeepestJson) return "nested deeper than " + std::to_string(kDeepestJson) + " levels";
    } else if (c == ']' || c == '}') {
      // Stops at zero, so stray closing brackets can't offset real nesting that follows.
      depth = std::max(0, depth - 1);
    }
  }
  if (text.size() > kLongestJsonLine) return "longer than " + std::to_string(kLongestJsonLine) + " bytes";
  return {};
}

}  // namespace engine
