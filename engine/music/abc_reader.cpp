#include "engine/music/abc_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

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
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (isSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The letters the standard names as fields; any other letter and colon is music (g:| is a
// note before a repeat sign).
bool isFieldLetter(char c) {
  return c != '\0' && std::string_view("ABCDFGHIKLMmNOPQRrSsTUVWwXZ+").find(c) != std::string_view::npos;
}

// A field line: a field's letter (or + for a continued field) and a colon at the start.
bool isField(std::string_view line) {
  return line.size() >= 2 && line[1] == ':' && isFieldLetter(line[0]);
}

// A field's value without its comment; \% is a percent sign, not the start of one.
std::string fieldText(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%') break;
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '%') ++i;
    text += value[i];
  }
  return text;
}

// A signed whole number, clamped far beyond any sensible shift; nullopt when there is none.
std::optional<int> readNumber(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size() || !isDigit(s[i])) return std::nullopt;
  int n = 0;
  while (i < s.size() && isDigit(s[i])) n = std::min(1000, n * 10 + (s[i++] - '0'));
  return negative ? -n : n;
}

// The words of a field's value; a quoted name (name="Alto 1") is one word.
std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    std::size_t start = i;
    bool quoted = false;
    while (i < s.size() && (quoted || !isSpace(s[i]))) {
      if (s[i] == '"') quoted = !quoted;
      ++i;
    }
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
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

// Fifths a mode lies from major (dorian on D has C major's notes); nullopt for no mode.
std::optional<int> modeOffset(std::string_view word) {
  std::string mode = lowered(word);
  if (!std::all_of(mode.begin(), mode.end(), isLetter)) return std::nullopt;
  if (mode.empty()) return 0;
  if (mode == "m") return -3;
  if (mode.size() < 3) return std::nullopt;
  std::string head = mode.substr(0, 3);
  if (head == "maj" || head == "ion") return 0;
  if (head == "min" || head == "aeo") return -3;
  if (head == "mix") return -1;
  if (head == "dor") return -2;
  if (head == "phr") return -4;
  if (head == "lyd") return 1;
  if (head == "loc") return -5;
  return std::nullopt;
}

// The key a word names (G, F#m, Bbdor, none, HP), or nullopt. A separate mode word (A minor)
// is taken from next, and then consumed is set.
std::optional<KeySignature> readTonic(std::string_view word, std::string_view next, bool& consumed) {
  consumed = false;
  if (lowered(word) == "none") return KeySignature{};
  // The Highland pipes' chanter: F and C sharp, G natural, whether written HP or Hp.
  if (word == "HP" || word == "Hp" || word == "HP." || word == "Hp.") return signatureOfSharps(2);
  if (word.empty() || letterIndex(word[0]) < 0) return std::nullopt;
  int fifths = kLetterFifths[letterIndex(word[0])];
  std::size_t i = 1;
  if (i < word.size() && word[i] == '#') {
    fifths += 7;
    ++i;
  } else if (i < word.size() && word[i] == 'b') {
    fifths -= 7;
    ++i;
  }
  std::optional<int> offset = modeOffset(word.substr(i));
  if (!offset) return std::nullopt;
  if (i == word.size()) {
    if (auto separate = modeOffset(next); separate && !next.empty()) {
      offset = separate;
      consumed = true;
    }
  }
  return signatureOfSharps(fifths + *offset);
}

// What a K: or V: field says: a key, and the shifts of transpose= and octave=. Clefs, middle=,
// stafflines= and the like change how the notes are drawn, not how they sound.
struct KeyField {
  std::optional<KeySignature> key;
  std::optional<int> transpose;  // semitones
  std::optional<int> octave;
  std::optional<int> clefOctaves;  // set when a clef is named
  bool clean = true;               // every word is one a key field may hold
};

// The octaves a clef's name shifts the notes by (treble-8 sounds an octave down), or nullopt
// when the word names no clef.
std::optional<int> clefOctaves(std::string_view word) {
  std::string w = lowered(word);
  int octaves = 0;
  if (w.ends_with("-8")) octaves = -1;
  if (w.ends_with("+8")) octaves = 1;
  if (octaves != 0) w.resize(w.size() - 2);
  while (!w.empty() && isDigit(w.back())) w.pop_back();  // the staff line it sits on
  for (std::string_view clef : {"treble", "bass", "alto", "tenor", "baritone", "soprano", "mezzo",
                                "mezzosoprano", "perc", "none", "c", "f", "g"})
    if (w == clef) return octaves;
  return std::nullopt;
}

KeyField parseKeyField(std::string_view value, bool withTonic) {
  KeyField field;
  std::vector<std::string_view> words = splitWords(trim(value));
  std::size_t w = 0;
  if (withTonic && !words.empty()) {
    // Accidentals may follow the tonic without a space (K:C^f^c).
    if (std::size_t glued = words[0].find_first_of("^_="); glued != std::string_view::npos && glued > 0) {
      bool unused = false;
      if (readTonic(words[0].substr(0, glued), {}, unused)) {
        words.insert(words.begin() + 1, words[0].substr(glued));
        words[0] = words[0].substr(0, glued);
      }
    }
    bool consumed = false;
    field.key = readTonic(words[0], words.size() > 1 ? words[1] : std::string_view(), consumed);
    if (field.key) w = consumed ? 2 : 1;
  }
  bool explicitOnly = false;
  std::array<std::optional<int>, 7> listed{};
  for (; w < words.size(); ++w) {
    std::string_view word = words[w];
    if (lowered(word) == "exp") {
      explicitOnly = true;
    } else if (word[0] == '^' || word[0] == '_' || word[0] == '=') {
      // Accidentals, one or several to a word (^f_b); an octave mark after the letter only
      // says where it is drawn.
      std::size_t i = 0;
      while (i < word.size()) {
        int shift = 0;
        if (word[i] == '=') {
          ++i;
        } else {
          while (i < word.size() && (word[i] == '^' || word[i] == '_') && std::abs(shift) < 2)
            shift += word[i++] == '^' ? 1 : -1;
        }
        if (i >= word.size() || letterIndex(word[i]) < 0) {
          field.clean = false;
          break;
        }
        listed[letterIndex(word[i++])] = shift;
        while (i < word.size() && (word[i] == ',' || word[i] == '\'')) ++i;
      }
    } else if (std::size_t eq = word.find('='); eq != std::string_view::npos && eq > 0) {
      std::string name = lowered(word.substr(0, eq));
      std::string_view number = word.substr(eq + 1);
      if (!number.empty() && number.front() == '"') number = trim(number.substr(1, number.find('"', 1) - 1));
      if (name == "transpose" || name == "t") {
        field.transpose = readNumber(number);
      } else if (name == "octave") {
        field.octave = readNumber(number);
      } else if (name == "clef") {
        field.clefOctaves = clefOctaves(number).value_or(0);
      }
    } else if (auto octaves = clefOctaves(word)) {
      field.clefOctaves = octaves;
    } else {
      field.clean = false;
    }
  }
  bool anyListed = std::any_of(listed.begin(), listed.end(), [](auto a) { return a.has_value(); });
  if (explicitOnly || (anyListed && !field.key)) {
    // exp: the listed accidentals are the whole signature.
    field.key = KeySignature{};
  }
  for (int letter = 0; letter < 7; ++letter)
    if (listed[letter]) (*field.key)[letter] = *listed[letter];
  return field;
}

// The number of a %%MIDI channel N line (or I:MIDI channel N); nullopt for any other line.
std::optional<int> midiChannel(std::string_view line) {
  if (line.starts_with("%%MIDI"))
    line.remove_prefix(6);
  else if (line.starts_with("I:MIDI"))
    line.remove_prefix(6);
  else
    return std::nullopt;
  line = trim(line);
  if (!line.starts_with("channel")) return std::nullopt;
  return readNumber(trim(line.substr(7)));
}

struct Token {
  enum Kind { Note, Bar, DoubleBar, RepeatStart, RepeatEnd, Ending, Part } kind;
  int value = 0;  // the pitch of a note, the passes of an ending as bits, a part's letter
};

// One voice of a tune, with what its notes need to be read: each voice keeps its own key,
// shifts, bar accidentals and ties.
struct Voice {
  std::string id;
  std::vector<Token> tokens;
  std::optional<KeySignature> key;  // nullopt: the tune's
  std::optional<int> transpose, octave, clefOctaves;
  bool percussion = false;
  bool hasNotes = false;
  std::array<std::optional<int>, 7> bar{};  // the bar's accidentals, to its end, in every octave
  bool tiePending = false;
  int lastPitch = -1;
  int lastWritten = -1;      // the letter and octave the last note was written with
  bool overlay = false;      // after & until the bar line: another voice's notes
  bool longOverlay = false;  // in (& … &): bar lines do not end the overlay
  int partSeen = 0;          // the last part marked in tokens
};

struct WrittenNote {
  int pitch;
  int written;  // letter and octave, to know the second half of a tie across a bar
  bool accidental;
};

class TuneReader {
 public:
  bool cutShort = false;
  std::string partOrder;  // the header's P:

  // A K: field: in the header the tune's key and shifts, in the body the current voice's.
  void keyField(std::string_view value, bool inBody) {
    KeyField field = parseKeyField(value, true);
    if (inBody) {
      Voice& v = voice();
      if (field.key) v.key = field.key;
      if (field.transpose) v.transpose = field.transpose;
      if (field.octave) v.octave = field.octave;
      if (field.clefOctaves) v.clefOctaves = field.clefOctaves;
      v.bar.fill(std::nullopt);
      return;
    }
    if (field.key) key_ = *field.key;
    if (field.transpose) transpose_ = field.transpose;
    if (field.octave) octave_ = field.octave;
    if (field.clefOctaves) clefOctaves_ = field.clefOctaves;
    // The body starts in the first voice the header named.
    current_ = 0;
  }

  // A V: field: a voice by its name (the first word), made on first sight, with its shifts.
  void voiceField(std::string_view value) {
    std::vector<std::string_view> words = splitWords(trim(value));
    std::string id = words.empty() ? std::string() : std::string(words[0]);
    auto entry = voiceIndex_.find(id);
    std::size_t found = entry != voiceIndex_.end() ? entry->second : addVoice(id);
    if (current_ < voices_.size()) voices_[current_].overlay = voices_[current_].longOverlay = false;
    current_ = found;
    Voice& v = voices_[current_];
    v.overlay = v.longOverlay = false;
    KeyField field = parseKeyField(value.substr(std::min(value.size(), value.find(id) + id.size())), false);
    if (field.transpose) v.transpose = field.transpose;
    if (field.octave) v.octave = field.octave;
    if (field.clefOctaves) v.clefOctaves = field.clefOctaves;
  }

  // A P: field in the body: a part starts here, in every voice (marked in each as it goes on).
  void partField(std::string_view value) {
    value = trim(value);
    if (value.empty() || !isLetter(value[0])) return;
    part_ = value[0];
    ++partSerial_;
  }

  void midiLine(std::string_view line) {
    if (midiChannel(line) == 10) voice().percussion = true;
  }

  // The voice whose notes are the melody: the first that has notes and is not percussion.
  const Voice* melodyVoice(bool& onlyPercussion) const {
    onlyPercussion = false;
    for (const Voice& v : voices_) {
      if (!v.hasNotes) continue;
      if (!v.percussion) return &v;
      onlyPercussion = true;
    }
    return nullptr;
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
        if (!voice().overlay) voice().tiePending = false;
        i = skipLength(s, i + 1);
      } else if (c == '(' && i + 1 < s.size() && s[i + 1] == '&') {
        // (& … & … &): an overlay over several bars; the notes before its & are this voice's.
        voice().longOverlay = true;
        i += 2;
      } else if (c == '(') {
        ++i;
        while (i < s.size() && (isDigit(s[i]) || s[i] == ':')) ++i;  // tuplets: (3 or (3:2:3
      } else if (c == '-') {
        if (!voice().overlay) voice().tiePending = true;
        ++i;
      } else if (c == '&' && i + 1 < s.size() && s[i + 1] == ')') {
        voice().overlay = voice().longOverlay = false;
        i += 2;
      } else if (c == '&') {
        // The rest of the bar (or of a long overlay) is a second voice laid over the first.
        voice().overlay = true;
        ++i;
      } else if (c == '[') {
        readBracket(s, i, unclosed);
      } else if (c == '|' || c == ':') {
        readBarLine(s, i);
      } else if (c == '^' || c == '_' || c == '=' || letterIndex(c) >= 0) {
        if (auto note = readNote(s, i)) emit(*note);
      } else {
        // Spaces, decorations (. ~ H-W u v), spacers, broken rhythm, slurs' ends, continuations.
        ++i;
      }
    }
  }

  Voice& voice() {
    if (voices_.empty()) addVoice("1");
    return voices_[current_];
  }

 private:
  std::vector<Voice> voices_;
  std::size_t current_ = 0;
  KeySignature key_{};
  std::optional<int> transpose_, octave_, clefOctaves_;
  std::unordered_map<std::string, std::size_t> voiceIndex_;
  int part_ = 0;
  int partSerial_ = 0;  // counts the body's P: fields

  std::size_t addVoice(std::string id) {
    voiceIndex_.emplace(id, voices_.size());
    voices_.push_back(Voice{});
    voices_.back().id = std::move(id);
    return voices_.size() - 1;
  }

  // A token of the voice, after the mark of a part it has not had yet.
  void append(Voice& v, Token token) {
    if (v.partSeen != partSerial_) {
      v.tokens.push_back({Token::Part, part_});
      v.partSeen = partSerial_;
    }
    v.tokens.push_back(token);
  }

  void push(Token token) { append(voice(), token); }

  static std::size_t skipLength(std::string_view s, std::size_t i) {
    while (i < s.size() && (isDigit(s[i]) || s[i] == '/')) ++i;
    return i;
  }

  void emit(const WrittenNote& note) {
    Voice& v = voice();
    if (v.overlay) return;
    // The second half of a tie is written without the accidental the bar line took away.
    bool continues =
        v.tiePending && (note.pitch == v.lastPitch || (!note.accidental && note.written == v.lastWritten));
    if (!continues) {
      append(v, {Token::Note, note.pitch});
      v.hasNotes = true;
      v.lastPitch = note.pitch;
      v.lastWritten = note.written;
    }
    v.tiePending = false;
  }

  // A note with its accidental, octave marks and length; nullopt (and past it) when the
  // accidentals lead to no letter.
  std::optional<WrittenNote> readNote(std::string_view s, std::size_t& i) {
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
    if (accidental && i < s.size() && (s[i] == '/' || isDigit(s[i]))) {
      // A microtone (^/G, _3/2G) sounds as its letter bent: the letter is the note.
      accidental = 0;
      while (i < s.size() && (s[i] == '/' || isDigit(s[i]))) ++i;
    }
    if (i >= s.size() || letterIndex(s[i]) < 0) return std::nullopt;
    char letter = s[i++];
    int index = letterIndex(letter);
    int written = 60 + kLetterSemitones[index] + (letter >= 'a' ? 12 : 0);
    while (i < s.size() && (s[i] == '\'' || s[i] == ',')) written += s[i++] == '\'' ? 12 : -12;
    i = skipLength(s, i);
    Voice& v = voice();
    if (accidental && !v.overlay) v.bar[index] = accidental;
    int pitch = written + (accidental ? *accidental : v.bar[index].value_or(v.key.value_or(key_)[index]));
    int octaves = v.octave.value_or(octave_.value_or(0)) + v.clefOctaves.value_or(clefOctaves_.value_or(0));
    pitch += v.transpose.value_or(transpose_.value_or(0)) + 12 * octaves;
    // Far outside MIDI's range, a note keeps its pitch class.
    if (pitch > 127) pitch -= (pitch - 127 + 11) / 12 * 12;
    if (pitch < 0) pitch += (-pitch + 11) / 12 * 12;
    return WrittenNote{pitch, written, accidental.has_value()};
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
      i = next + 1;
      if (voice().overlay && voice().longOverlay) return;
      push({Token::DoubleBar});
      voice().bar.fill(std::nullopt);
      voice().overlay = false;
      return;
    }
    if (next < s.size() && isDigit(s[next])) {
      i = next;
      int passes = readEnding(s, i);
      if (!voice().overlay) push({Token::Ending, passes});
      return;
    }
    if (next + 1 < s.size() && isFieldLetter(s[next]) && s[next + 1] == ':') {
      std::size_t end = s.find(']', next);
      if (end == std::string_view::npos) return unclosed();
      std::string_view value = s.substr(next + 2, end - next - 2);
      if (s[next] == 'K') keyField(value, true);
      if (s[next] == 'V') voiceField(value);
      if (s[next] == 'P') partField(value);
      if (s[next] == 'I') midiLine(std::string("I:").append(value));
      i = end + 1;
      return;
    }
    // A chord: its highest note stands for it.
    i = next;
    std::optional<WrittenNote> top;
    bool tied = false;
    while (i < s.size() && s[i] != ']') {
      char c = s[i];
      if (c == '^' || c == '_' || c == '=' || letterIndex(c) >= 0) {
        if (auto note = readNote(s, i); note && (!top || note->pitch > top->pitch)) top = note;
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
      if (!voice().overlay) voice().tiePending = tied;
    }
  }

  // A run of | and : (with ] or [| in it) and an ending number right after it.
  void readBarLine(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && (s[i] == '|' || s[i] == ':' || (s[i] == ']' && i > start) ||
                            (s[i] == '[' && i + 1 < s.size() && s[i + 1] == '|')))
      ++i;
    std::string_view run = s.substr(start, i - start);
    Voice& v = voice();
    if (v.overlay && v.longOverlay) {
      if (i < s.size() && isDigit(s[i])) readEnding(s, i);
      return;  // the overlay's own bars
    }
    v.bar.fill(std::nullopt);
    v.overlay = false;
    if (run == ":") return;  // a lone colon is no bar line
    if (run.front() == ':') push({Token::RepeatEnd});
    bool thick = run.find("||") != std::string_view::npos || run.find("|]") != std::string_view::npos ||
                 run.find("[|") != std::string_view::npos;
    push({thick ? Token::DoubleBar : Token::Bar});
    if (run.back() == ':') push({Token::RepeatStart});
    if (i < s.size() && isDigit(s[i])) push({Token::Ending, readEnding(s, i)});
  }
};

int highestPass(int passes) {
  return std::bit_width(static_cast<unsigned>(passes)) - 1;
}

// Tokens [from, to) with repeats played out, appended to notes. A :| goes back to the last
// |:, the last finished repeat or double bar (or the start), as many times as the endings
// after it ask for (once when there are none); an ending plays on the passes it names, and a
// pass that has none of its own plays on past the ending it skips.
bool playOut(const std::vector<Token>& tokens, std::size_t from, std::size_t to, std::vector<int>& notes) {
  // Right to left: the highest pass the endings ahead name, up to the next |: or a bar that
  // no ending follows, where a run of endings (|1 … :|2 … :|3 …) ends.
  std::vector<int> chained(to - from + 1, 0);
  Token::Kind nextKind = Token::Bar;
  bool nextIsEnding = false;
  for (std::size_t k = to; k-- > from;) {
    const Token& t = tokens[k];
    int& here = chained[k - from];
    int ahead = chained[k - from + 1];
    if (t.kind == Token::RepeatStart)
      here = 0;
    else if ((t.kind == Token::RepeatEnd || t.kind == Token::DoubleBar) && !nextIsEnding)
      here = 0;
    else if (t.kind == Token::Ending)
      here = std::max(highestPass(t.value), ahead);
    else
      here = ahead;
    if (t.kind != Token::Bar && t.kind != Token::Part) {
      nextKind = t.kind;
      nextIsEnding = nextKind == Token::Ending;
    }
  }

  std::size_t pos = from, start = from;
  int pass = 1, seen = 0;
  bool open = false, inEnding = false;
  int passes = 0;  // of the current repeat, once known
  auto passesHere = [&] {
    if (passes == 0) passes = std::max({2, seen, chained[pos - from]});
    return passes;
  };
  auto newSection = [&](std::size_t at) {
    start = at;
    pass = 1;
    seen = 0;
    open = inEnding = false;
    passes = 0;
  };
  while (pos < to) {
    const Token& t = tokens[pos];
    switch (t.kind) {
      case Token::Note:
        if (notes.size() == kMaxMelodyNotes) return false;
        notes.push_back(t.value);
        ++pos;
        break;
      case Token::Bar:
      case Token::Part:  // a repeat may run across a part's start (P:B then ::)
        ++pos;
        break;
      case Token::DoubleBar:
        if (inEnding && pass >= passesHere()) {
          newSection(pos + 1);
        } else if (pass == 1 && !open && !inEnding) {
          start = pos + 1;
          seen = 0;
          passes = 0;
        }
        ++pos;
        break;
      case Token::RepeatStart:
        newSection(pos + 1);
        open = true;
        ++pos;
        break;
      case Token::RepeatEnd:
        if (pass < passesHere()) {
          ++pass;
          pos = start;
          inEnding = false;
        } else {
          newSection(pos + 1);
          ++pos;
        }
        break;
      case Token::Ending:
        inEnding = true;
        seen = std::max(seen, highestPass(t.value));
        ++pos;
        if (!(t.value & (1 << pass))) {
          // Past this ending: to the next ending, or on after the :| that closes this one.
          while (pos < to && tokens[pos].kind != Token::Ending && tokens[pos].kind != Token::DoubleBar &&
                 tokens[pos].kind != Token::RepeatStart) {
            if (tokens[pos++].kind == Token::RepeatEnd) break;
          }
        }
        break;
    }
  }
  return true;
}

// The parts a header's P: plays, in order: P:ABAC, P:(AB)3, P:A2B; dots and spaces read past.
// False when it names more parts than a melody could hold notes.
bool expandParts(std::string_view s, std::size_t& i, std::string& out, int depth) {
  constexpr std::size_t kMostParts = kMaxMelodyNotes;
  auto count = [&] {
    int n = 0;
    bool any = false;
    while (i < s.size() && isDigit(s[i])) {
      n = std::min(1000, n * 10 + (s[i++] - '0'));
      any = true;
    }
    return any ? n : 1;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '(' && depth < 16) {
      ++i;
      std::string inner;
      if (!expandParts(s, i, inner, depth + 1)) return false;
      for (int n = count(); n > 0; --n) {
        out += inner;
        if (out.size() > kMostParts) return false;
      }
    } else if (c == ')') {
      ++i;
      return true;
    } else if (c >= 'A' && c <= 'Z') {
      ++i;
      out.append(static_cast<std::size_t>(count()), c);
      if (out.size() > kMostParts) return false;
    } else {
      ++i;
    }
  }
  return true;
}

// A voice's notes: its parts in the header's order when it names one and the body has parts
// (what comes before the first part plays first), else all of it as written.
MelodyReading playVoice(const std::vector<Token>& tokens, std::string_view partOrder) {
  MelodyReading reading;
  std::vector<int>& notes = reading.melody.notes;
  auto firstPart =
      std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == Token::Part; });
  std::string order;
  std::size_t at = 0;
  // An order is written in capitals, counts, brackets and dots; P:March only names the tune's kind.
  bool isOrder = std::all_of(partOrder.begin(), partOrder.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || isDigit(c) || isSpace(c) || c == '(' || c == ')' || c == '.' ||
           c == '\r';
  });
  if (isOrder && !expandParts(partOrder, at, order, 0))
    return melodyFailure(MelodyFault::TooManyNotes, kKind);
  if (order.empty() || firstPart == tokens.end()) {
    if (!playOut(tokens, 0, tokens.size(), notes)) return melodyFailure(MelodyFault::TooManyNotes, kKind);
    return reading;
  }
  // Each part from its P: to the next; a part written twice is played as first written.
  std::array<std::optional<std::pair<std::size_t, std::size_t>>, 128> parts{};
  std::size_t prelude = static_cast<std::size_t>(firstPart - tokens.begin());
  for (std::size_t k = prelude; k < tokens.size();) {
    std::size_t end = k + 1;
    while (end < tokens.size() && tokens[end].kind != Token::Part) ++end;
    auto& part = parts[static_cast<unsigned char>(tokens[k].value) & 127];
    if (!part) part = std::make_pair(k + 1, end);
    k = end;
  }
  if (!playOut(tokens, 0, prelude, notes)) return melodyFailure(MelodyFault::TooManyNotes, kKind);
  for (char letter : order) {
    if (const auto& part = parts[static_cast<unsigned char>(letter) & 127]) {
      if (!playOut(tokens, part->first, part->second, notes))
        return melodyFailure(MelodyFault::TooManyNotes, kKind);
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

// X: with a number (or none), the first line of a tune.
bool isTuneStart(std::string_view line) {
  if (!line.starts_with("X:")) return false;
  std::string_view rest = trim(line.substr(2));
  return std::all_of(rest.begin(), rest.end(), isDigit);
}

}  // namespace

bool looksLikeAbc(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines = splitLines(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (isTuneStart(lines[k])) return true;
    // A tune without X: still has a header: a key of the standard's words after another field.
    if (lines[k].starts_with("K:") && k > 0 && isField(lines[k - 1]) && !lines[k - 1].starts_with("K:") &&
        parseKeyField(fieldText(lines[k].substr(2)), true).clean)
      return true;
  }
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
  while (at < lines.size() && !isTuneStart(lines[at])) ++at;
  if (at == lines.size())
    at = 0;  // no X: at all: the tune starts at the top
  else
    ++at;

  std::optional<std::string> title, origin;
  TuneReader tune;
  bool inBody = false, inText = false;
  for (; at < lines.size(); ++at) {
    std::string_view line = lines[at];
    if (trim(line).empty() || isTuneStart(line)) break;  // the end of the first tune
    if (inText) {
      // A block of text to typeset (%%begintext … %%endtext), not music.
      inText = !line.starts_with("%%endtext");
      continue;
    }
    if (line.starts_with("%")) {
      inText = line.starts_with("%%begintext");
      tune.midiLine(line);
      continue;
    }
    bool lastLine = at + 1 >= last;
    if (isField(line)) {
      std::string value = fieldText(line.substr(2));
      // A backslash at the end continues the field on the next line.
      while (trim(value).ends_with('\\') && at + 1 < lines.size() && !trim(lines[at + 1]).empty()) {
        while (value.back() != '\\') value.pop_back();
        value.pop_back();
        value += fieldText(lines[++at]);
        lastLine = at + 1 >= last;
      }
      switch (line[0]) {
        case 'K':
          tune.keyField(value, inBody);
          inBody = true;
          break;
        case 'V':
          tune.voiceField(value);
          break;
        case 'P':
          if (inBody)
            tune.partField(value);
          else
            tune.partOrder = value;
          break;
        case 'I':
          tune.midiLine(line);
          break;
        case 'T':
          if (!inBody && !title) title = cleanMelodyText(trim(value));
          break;
        case 'O':
          if (!inBody && !origin) origin = cleanMelodyText(trim(value));
          break;
        default:
          break;
      }
      continue;
    }
    // Music before any K: plays in C, as a tune without a key field would.
    inBody = true;
    tune.readMusic(line, lastLine);
  }
  if (tune.cutShort || (!inBody && at >= lines.size())) return melodyFailure(MelodyFault::CutShort, kKind);

  bool onlyPercussion = false;
  const Voice* melody = tune.melodyVoice(onlyPercussion);
  if (!melody)
    return melodyFailure(onlyPercussion ? MelodyFault::OnlyPercussion : MelodyFault::NoNotes, kKind);
  MelodyReading reading = playVoice(melody->tokens, tune.partOrder);
  if (!reading.ok()) return reading;
  if (reading.melody.notes.empty()) return melodyFailure(MelodyFault::NoNotes, kKind);
  reading.melody.title = title.value_or("");
  reading.melody.origin = origin.value_or("");
  return reading;
}

}  // namespace engine
