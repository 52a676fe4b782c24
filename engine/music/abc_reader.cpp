#include "engine/music/abc_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace engine {

namespace {

constexpr std::string_view kKind = "ABC";

// Semitones above C of C D E F G A B, and each letter's place on the circle of fifths.
constexpr std::array<int, 7> kLetterSemitones{0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kLetterFifths{0, 2, 4, -1, 1, 3, 5};

int letterIndex(char c) {
  switch (c) {
    case 'C':
    case 'c':
      return 0;
    case 'D':
    case 'd':
      return 1;
    case 'E':
    case 'e':
      return 2;
    case 'F':
    case 'f':
      return 3;
    case 'G':
    case 'g':
      return 4;
    case 'A':
    case 'a':
      return 5;
    case 'B':
    case 'b':
      return 6;
    default:
      return -1;
  }
}

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (isSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A field line: a letter (or + for a continued field) and a colon at the start.
bool isField(std::string_view line) {
  return line.size() >= 2 && line[1] == ':' && (isLetter(line[0]) || line[0] == '+');
}

// The accidental every letter carries in a key, in semitones.
using KeySignature = std::array<int, 7>;

KeySignature signatureOfSharps(int sharps) {
  KeySignature key{};
  for (int letter = 0; letter < 7; ++letter) {
    // A letter is sharpened once the key has (its place + 2) sharps, flattened at (its
    // place - 6) and below, and so on by sevens; floor division keeps that for negatives.
    int n = sharps - kLetterFifths[letter] + 5;
    key[letter] = n >= 0 ? n / 7 : -((-n + 6) / 7);
  }
  return key;
}

// The key of a K: field's value; nullopt when it names no key (a clef alone, say).
std::optional<KeySignature> parseKey(std::string_view value) {
  value = trim(value);
  std::string word;
  for (char c : value.substr(0, 4)) word += lower(c);
  std::optional<KeySignature> key;
  std::size_t i = 0;
  if (word == "none" || value.starts_with("HP")) {
    key = KeySignature{};
    i = value.starts_with("HP") ? 2 : 4;
  } else if (value.starts_with("Hp")) {
    key = signatureOfSharps(2);
    i = 2;
  } else if (!value.empty() && letterIndex(value[0]) >= 0 &&
             (value[0] < 'a' || value.size() == 1 || !isLetter(value[1]) || value[1] == 'b' ||
              value[1] == 'm')) {
    int fifths = kLetterFifths[letterIndex(value[0])];
    i = 1;
    if (i < value.size() && value[i] == '#') {
      fifths += 7;
      ++i;
    } else if (i < value.size() && value[i] == 'b') {
      fifths -= 7;
      ++i;
    }
    while (i < value.size() && isSpace(value[i])) ++i;
    std::size_t end = i;
    while (end < value.size() && isLetter(value[end])) ++end;
    std::string mode;
    for (char c : value.substr(i, end - i)) mode += lower(c);
    int offset = 0;
    bool known = true;
    std::string head = mode.substr(0, 3);
    if (mode.empty() || head == "maj" || head == "ion")
      offset = 0;
    else if (mode == "m" || head == "min" || head == "aeo")
      offset = -3;
    else if (head == "mix")
      offset = -1;
    else if (head == "dor")
      offset = -2;
    else if (head == "phr")
      offset = -4;
    else if (head == "lyd")
      offset = 1;
    else if (head == "loc")
      offset = -5;
    else
      known = false;
    if (known) i = end;
    key = signatureOfSharps(fifths + offset);
  }
  // Explicit accidentals after the key (K:D =c) change single letters.
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c != '^' && c != '_' && c != '=') continue;
    int shift = c == '^' ? 1 : c == '_' ? -1 : 0;
    if (i + 1 < value.size() && value[i + 1] == c && c != '=') {
      shift *= 2;
      ++i;
    }
    if (i + 1 < value.size() && letterIndex(value[i + 1]) >= 0) {
      if (!key) key = KeySignature{};
      (*key)[letterIndex(value[i + 1])] = shift;
      ++i;
    }
  }
  return key;
}

struct Token {
  enum Kind { Note, Bar, DoubleBar, RepeatStart, RepeatEnd, Ending } kind;
  int value = 0;  // the pitch of a note, the passes of an ending as bits
};

class TuneReader {
 public:
  std::vector<Token> tokens;
  bool cutShort = false;

  void setKey(std::string_view value) {
    if (auto key = parseKey(value)) key_ = *key;
    bar_.fill(std::nullopt);
  }

  // One line of music. At the end of the file, a construct left open means it is cut short.
  void readMusic(std::string_view s, bool lastLine) {
    std::size_t i = 0;
    auto unclosed = [&] {
      if (lastLine) cutShort = true;
      i = s.size();
    };
    while (i < s.size()) {
      char c = s[i];
      if (c == '%') break;
      if (c == '"' || c == '{') {
        std::size_t end = s.find(c == '"' ? '"' : '}', i + 1);
        if (end == std::string_view::npos) {
          unclosed();
        } else {
          i = end + 1;
        }
      } else if (c == '!' || c == '+') {
        // A lone ! was once a line break, and a lone + is nothing: only pairs are decorations.
        std::size_t end = s.find(c, i + 1);
        i = end == std::string_view::npos ? i + 1 : end + 1;
      } else if (c == 'z' || c == 'x' || c == 'Z' || c == 'X') {
        tiePending_ = false;
        i = skipLength(s, i + 1);
      } else if (c == '(') {
        ++i;
        while (i < s.size() && (isDigit(s[i]) || s[i] == ':')) ++i;  // tuplets: (3 or (3:2:3
      } else if (c == '-') {
        tiePending_ = true;
        ++i;
      } else if (c == '[') {
        readBracket(s, i, unclosed);
      } else if (c == '|' || c == ':') {
        readBarLine(s, i);
      } else if (c == '^' || c == '_' || c == '=' || letterIndex(c) >= 0) {
        if (auto pitch = readNote(s, i)) {
          emit(*pitch);
        }
      } else {
        // Spaces, decorations (. ~ H-W u v), spacers, broken rhythm, slurs' ends, continuations.
        ++i;
      }
    }
  }

 private:
  KeySignature key_{};
  std::array<std::optional<int>, 7> bar_{};  // the bar's accidentals, to its end, in every octave
  bool tiePending_ = false;
  int lastPitch_ = -1;

  static std::size_t skipLength(std::string_view s, std::size_t i) {
    while (i < s.size() && (isDigit(s[i]) || s[i] == '/')) ++i;
    return i;
  }

  void emit(int pitch) {
    if (!(tiePending_ && pitch == lastPitch_)) tokens.push_back({Token::Note, pitch});
    tiePending_ = false;
    lastPitch_ = pitch;
  }

  // A note with its accidental, octave marks and length; nullopt (and past it) when the
  // accidentals lead to no letter.
  std::optional<int> readNote(std::string_view s, std::size_t& i) {
    std::optional<int> accidental;
    if (s[i] == '=') {
      accidental = 0;
      ++i;
    } else {
      while (i < s.size() && (s[i] == '^' || s[i] == '_') && std::abs(accidental.value_or(0)) < 2) {
        accidental = accidental.value_or(0) + (s[i] == '^' ? 1 : -1);
        ++i;
      }
    }
    if (accidental) {
      // Quarter tones (^/ _/) round to the accidental next to them.
      while (i < s.size() && (s[i] == '/' || isDigit(s[i]))) ++i;
    }
    if (i >= s.size() || letterIndex(s[i]) < 0) return std::nullopt;
    char letter = s[i++];
    int index = letterIndex(letter);
    int pitch = 60 + kLetterSemitones[index] + (letter >= 'a' ? 12 : 0);
    while (i < s.size() && (s[i] == '\'' || s[i] == ',')) pitch += s[i++] == '\'' ? 12 : -12;
    i = skipLength(s, i);
    if (accidental) bar_[index] = accidental;
    pitch += bar_[index].value_or(key_[index]);
    return std::clamp(pitch, 0, 127);
  }

  // The passes an ending's numbers name (1, 1,3 or 1-3), as bits.
  static int readEnding(std::string_view s, std::size_t& i) {
    int passes = 0, previous = -1;
    bool range = false;
    while (i < s.size() && (isDigit(s[i]) || s[i] == ',' || s[i] == '-')) {
      if (isDigit(s[i])) {
        int n = s[i++] - '0';
        while (i < s.size() && isDigit(s[i])) n = std::min(30, n * 10 + (s[i++] - '0'));
        if (range && previous >= 0) {
          for (int k = previous; k <= n; ++k) passes |= 1 << k;
        }
        passes |= 1 << n;
        previous = n;
        range = false;
      } else {
        range = s[i++] == '-';
      }
    }
    return passes;
  }

  template <typename Unclosed>
  void readBracket(std::string_view s, std::size_t& i, Unclosed unclosed) {
    std::size_t next = i + 1;
    if (next < s.size() && s[next] == '|') {
      tokens.push_back({Token::DoubleBar});
      bar_.fill(std::nullopt);
      i = next + 1;
      return;
    }
    if (next < s.size() && isDigit(s[next])) {
      i = next;
      tokens.push_back({Token::Ending, readEnding(s, i)});
      return;
    }
    if (next + 1 < s.size() && isLetter(s[next]) && s[next + 1] == ':') {
      std::size_t end = s.find(']', next);
      if (end == std::string_view::npos) return unclosed();
      if (s[next] == 'K') setKey(s.substr(next + 2, end - next - 2));
      i = end + 1;
      return;
    }
    // A chord: its highest note stands for it.
    i = next;
    std::optional<int> top;
    bool tied = false;
    while (i < s.size() && s[i] != ']') {
      char c = s[i];
      if (c == '^' || c == '_' || c == '=' || letterIndex(c) >= 0) {
        if (auto pitch = readNote(s, i)) top = std::max(top.value_or(*pitch), *pitch);
      } else if (c == '"' || c == '!') {
        std::size_t end = s.find(c, i + 1);
        i = end == std::string_view::npos ? s.size() : end + 1;
      } else {
        tied = tied || c == '-';
        ++i;
      }
    }
    if (i >= s.size()) return unclosed();
    i = skipLength(s, i + 1);
    if (top) {
      emit(*top);
      tiePending_ = tied;
    }
  }

  // A run of | and : (with ] or [| in it) and an ending number right after it.
  void readBarLine(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && (s[i] == '|' || s[i] == ':' || (s[i] == ']' && i > start) ||
                            (s[i] == '[' && i + 1 < s.size() && s[i + 1] == '|')))
      ++i;
    std::string_view run = s.substr(start, i - start);
    bar_.fill(std::nullopt);
    if (run == ":") return;  // a lone colon is no bar line
    if (run.front() == ':') tokens.push_back({Token::RepeatEnd});
    bool thick = run.find("||") != std::string_view::npos || run.find("|]") != std::string_view::npos ||
                 run.find("[|") != std::string_view::npos;
    tokens.push_back({thick ? Token::DoubleBar : Token::Bar});
    if (run.back() == ':') tokens.push_back({Token::RepeatStart});
    if (i < s.size() && isDigit(s[i])) tokens.push_back({Token::Ending, readEnding(s, i)});
  }
};

// The tokens with repeats played out: a :| goes back once to the last |:, the last
// completed repeat or double bar (or the start); an ending plays on the passes it names.
MelodyReading playOut(const std::vector<Token>& tokens) {
  MelodyReading reading;
  std::size_t pos = 0, start = 0;
  int pass = 1;
  bool open = false;
  // Every position is walked a bounded number of times; this only guards that reasoning.
  std::size_t steps = 0, maxSteps = 8 * tokens.size() + 16;
  while (pos < tokens.size() && ++steps < maxSteps) {
    const Token& t = tokens[pos];
    switch (t.kind) {
      case Token::Note:
        if (reading.melody.notes.size() == kMaxMelodyNotes)
          return melodyFailure(MelodyFault::TooManyNotes, kKind);
        reading.melody.notes.push_back(t.value);
        ++pos;
        break;
      case Token::Bar:
        ++pos;
        break;
      case Token::DoubleBar:
        if (!open && pass == 1) start = pos + 1;
        ++pos;
        break;
      case Token::RepeatStart:
        start = ++pos;
        pass = 1;
        open = true;
        break;
      case Token::RepeatEnd:
        if (pass == 1) {
          pass = 2;
          pos = start;
        } else {
          pass = 1;
          open = false;
          start = ++pos;
        }
        break;
      case Token::Ending:
        if (t.value & (1 << pass)) {
          if (pass > 1 && !(t.value & (1 << 1))) {
            // The last ending (one the first pass does not play): the repeat is done, and
            // what follows is a new section.
            pass = 1;
            open = false;
            start = pos + 1;
          }
          ++pos;
        } else {
          ++pos;
          while (pos < tokens.size() &&
                 !(tokens[pos].kind == Token::Ending && (tokens[pos].value & (1 << pass))) &&
                 tokens[pos].kind != Token::RepeatStart)
            ++pos;
        }
        break;
    }
  }
  return reading;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    std::size_t skip = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    text.remove_prefix(end + skip);
  }
  return lines;
}

}  // namespace

bool looksLikeAbc(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (std::string_view line : splitLines(text))
    if (line.starts_with("X:") || line.starts_with("K:")) return true;
  return false;
}

MelodyReading readAbc(std::string_view text) {
  if (text.size() > kMaxMelodyFileBytes) return melodyFailure(MelodyFault::TooBig, kKind);
  if (!looksLikeAbc(text)) return melodyFailure(MelodyFault::NotMelodyFile, kKind);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines = splitLines(text);
  std::size_t last = lines.size();
  while (last > 0 && trim(lines[last - 1]).empty()) --last;

  std::size_t at = 0;
  while (at < lines.size() && !lines[at].starts_with("X:")) ++at;
  if (at == lines.size())
    at = 0;  // no X: at all: the tune starts at the top
  else
    ++at;

  std::optional<std::string> title, origin;
  TuneReader tune;
  bool inBody = false;
  for (; at < lines.size(); ++at) {
    std::string_view line = lines[at];
    if (trim(line).empty() || line.starts_with("X:")) break;  // the end of the first tune
    if (line.starts_with("%")) continue;
    bool lastLine = at + 1 >= last;
    if (isField(line)) {
      std::string_view value = line.substr(2);
      std::size_t comment = value.find('%');
      if (comment != std::string_view::npos) value = value.substr(0, comment);
      if (line[0] == 'K') {
        tune.setKey(value);
        inBody = true;
      } else if (!inBody && line[0] == 'T' && !title) {
        title = cleanMelodyText(trim(value));
      } else if (!inBody && line[0] == 'O' && !origin) {
        origin = cleanMelodyText(trim(value));
      }
      continue;
    }
    // Music before any K: plays in C, as a tune without a key field would.
    inBody = true;
    tune.readMusic(line, lastLine);
  }
  if (tune.cutShort || (!inBody && at >= lines.size())) return melodyFailure(MelodyFault::CutShort, kKind);

  MelodyReading reading = playOut(tune.tokens);
  if (!reading.ok()) return reading;
  if (reading.melody.notes.empty()) return melodyFailure(MelodyFault::NoNotes, kKind);
  reading.melody.title = title.value_or("");
  reading.melody.origin = origin.value_or("");
  return reading;
}

}  // namespace engine
