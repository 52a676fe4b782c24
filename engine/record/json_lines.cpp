/*
 * Reads JSON text line by line at bounded memory and tests it before a parser sees it. Reading
 * keeps at most one byte past the length limit, and that extra byte is what the length test in
 * jsonLineFault later finds. The UTF-8 functions both walk the text one sequence at a time through
 * one shared step, which reports 0 for a malformed start. Nothing is kept between calls beyond the
 * stream's own position and flags.
 */
#include "engine/record/json_lines.h"

#include <algorithm>

namespace engine {

bool readJsonLine(std::istream& in, std::string& line) {
  line.clear();
  // With noskipws set, leading blanks and empty lines are not swallowed, so a caller can count
  // lines.
  std::istream::sentry ready(in, /*noskipws=*/true);
  if (!ready) return false;
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  for (;;) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // A last line without its newline still counts as read, with eofbit set; ReplayReader uses
      // that flag to recognise a recording cut short.
      in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (line.size() <= kLongestJsonLine) line.push_back(static_cast<char>(c));
  }
}

namespace {

/// The length of the well-formed UTF-8 sequence at the start of text, or 0 when there is none.
std::size_t utf8Length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  if (length == 0 || text.size() < length) return 0;
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = 0x80, high = 0xbf;
  // For example, e0 80 80 is refused because 80 is below a0.
  if (lead == 0xe0) low = 0xa0;
  if (lead == 0xed) high = 0x9f;
  if (lead == 0xf0) low = 0x90;
  if (lead == 0xf4) high = 0x8f;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

}  // namespace

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = utf8Length(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string escapedUtf8(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  while (!text.empty()) {
    std::size_t n = utf8Length(text);
    if (n == 0) {
      auto b = static_cast<unsigned char>(text[0]);
      // The byte ff becomes the four characters \xff.
      out += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

bool jsonNestedDeeperThan(std::string_view text, int deepest) {
  // Only brackets outside strings count; a stray closing one is the parser's to report.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) return true;
    } else if (c == ']' || c == '}') {
      // Stopping at 0 keeps the count honest: in `]][[` the openers still reach 2.
      depth = std::max(0, depth - 1);
    }
  }
  return false;
}

std::string jsonLineFault(std::string_view text) {
  if (jsonNestedDeeperThan(text, kDeepestJson))
    return "nested deeper than " + std::to_string(kDeepestJson) + " levels";
  if (text.size() > kLongestJsonLine) return "longer than " + std::to_string(kLongestJsonLine) + " bytes";
  return {};
}

}  // namespace engine
