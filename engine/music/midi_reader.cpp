#include "engine/music/midi_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace engine {

namespace {

constexpr int kPercussionChannel = 9;  // channel 10 as musicians count

struct NoteOn {
  std::uint64_t tick;
  int channel;
  int key;
  std::uint64_t held = 0;  // ticks until its note-off (or the track's end)
};

// A cursor over one chunk: every read is checked against the chunk's end.
class Reader {
 public:
  Reader(std::string_view bytes) : bytes_(bytes) {}
  bool atEnd() const { return at_ >= bytes_.size(); }
  std::size_t left() const { return bytes_.size() - at_; }
  std::optional<int> byte() {
    if (atEnd()) return std::nullopt;
    // Through unsigned char, so that 0x90 reads as 144 and not as a negative number where char is
    // signed.
    return static_cast<unsigned char>(bytes_[at_++]);
  }
  std::optional<int> peek() const {
    if (atEnd()) return std::nullopt;
    return static_cast<unsigned char>(bytes_[at_]);
  }
  // Takes all count bytes or none. The bytes 01 E0 give 1 << 8 | 0xE0 = 480. More than four would
  // push the first ones out of the result.
  std::optional<std::uint32_t> bigEndian(int count) {
    if (left() < static_cast<std::size_t>(count)) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_++]);
    return value;
  }
  std::optional<std::string_view> take(std::size_t count) {
    // Compared with what is left, not at_ + count with the size: that sum could overflow for a
    // huge count.
    if (left() < count) return std::nullopt;
    std::string_view piece = bytes_.substr(at_, count);
    at_ += count;
    return piece;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

enum class Read { Ok, CutShort, Damaged };

// A variable-length quantity: at most four bytes of seven bits, as the file format allows.
Read readVarLength(Reader& in, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    auto b = in.byte();
    if (!b) return Read::CutShort;
    // The bytes 81 48 give 1, then 1 << 7 | 0x48 = 200; the clear top bit of 48 ends the number.
    value = value << 7 | (*b & 0x7F);
    if (!(*b & 0x80)) return Read::Ok;
  }
  return Read::Damaged;
}

// References to readMidi's locals: passing this by value still lets each track add to the same
// results.
struct TrackScan {
  std::vector<NoteOn>& notes;
  std::string& title;
  bool& titleFound;
};

// Each note-off ends the oldest note of its channel and key still sounding; a note never
// ended sounds to the end of its track.
class Sounding {
 public:
  explicit Sounding(std::vector<NoteOn>& notes) : notes_(notes) {}
  void started(std::size_t index) { open_[slot(notes_[index].channel, notes_[index].key)].push_back(index); }
  void ended(int channel, int key, std::uint64_t tick) {
    auto it = open_.find(slot(channel, key));
    if (it == open_.end() || it->second.empty()) return;
    NoteOn& note = notes_[it->second.front()];
    note.held = tick - note.tick;
    it->second.pop_front();
  }
  void trackEnded(std::uint64_t tick) {
    for (auto& [slot, waiting] : open_)
      for (std::size_t index : waiting) notes_[index].held = tick - notes_[index].tick;
    open_.clear();
  }

 private:
  static int slot(int channel, int key) { return channel * 128 + key; }
  std::vector<NoteOn>& notes_;
  std::map<int, std::deque<std::size_t>> open_;
};

Read readTrack(std::string_view chunk, TrackScan scan) {
  Reader in(chunk);
  std::uint64_t tick = 0;
  int status = 0;
  Sounding sounding(scan.notes);
  while (!in.atEnd()) {
    std::uint32_t delta = 0;
    if (Read r = readVarLength(in, delta); r != Read::Ok) return r;
    tick += delta;
    auto first = in.peek();
    if (!first) return Read::CutShort;
    if (*first & 0x80) {
      in.byte();
      // Meta and sysex events leave the running status as it was: files that rely on it
      // across them exist, and a file that does not never notices.
      if (*first < 0xF0) status = *first;
      if (*first == 0xFF) {
        auto type = in.byte();
        std::uint32_t length = 0;
        if (!type) return Read::CutShort;
        if (Read r = readVarLength(in, length); r != Read::Ok) return r;
        auto data = in.take(length);
        if (!data) return Read::CutShort;
        if (*type == 0x03 && !scan.titleFound) {
          scan.title = cleanMelodyText(*data);
          scan.titleFound = true;
        }
        if (*type == 0x2F) {  // end of track; what follows is not music
          sounding.trackEnded(tick);
          return Read::Ok;
        }
        continue;
      }
      if (*first == 0xF0 || *first == 0xF7) {
        std::uint32_t length = 0;
        if (Read r = readVarLength(in, length); r != Read::Ok) return r;
        if (!in.take(length)) return Read::CutShort;
        continue;
      }
      if (*first >= 0xF0) return Read::Damaged;  // system messages have no place in a file
    }
    if (status == 0) return Read::Damaged;  // a data byte with no status before it
    int kind = status & 0xF0;
    int count = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    std::array<int, 2> data{};
    for (int i = 0; i < count; ++i) {
      auto b = in.byte();
      if (!b) return Read::CutShort;
      if (*b & 0x80) return Read::Damaged;
      data[i] = *b;
    }
    // A note-on of velocity 0 is a note-off.
    if (kind == 0x90 && data[1] > 0) {
      scan.notes.push_back({tick, status & 0x0F, data[0]});
      sounding.started(scan.notes.size() - 1);
    } else if (kind == 0x80 || kind == 0x90) {
      sounding.ended(status & 0x0F, data[0], tick);
    }
  }
  sounding.trackEnded(tick);
  return Read::Ok;
}

struct Onset {
  std::uint64_t tick;
  int top;
};

// One channel's note-ons as onsets, each its highest key.
std::vector<Onset> onsets(std::vector<NoteOn> notes, int tolerance) {
  // Tracks were appended one after another, so notes of one channel may be out of time order.
  // Sorting also keeps the unsigned subtraction below from wrapping.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const NoteOn& a, const NoteOn& b) { return a.tick < b.tick; });
  std::vector<Onset> result;
  for (const NoteOn& note : notes) {
    // Measured from the group's first note, not its latest: with a tolerance of 20, ticks 0, 15
    // and 30 make two onsets, at 0 and 30.
    if (!result.empty() && note.tick - result.back().tick <= static_cast<std::uint64_t>(tolerance)) {
      result.back().top = std::max(result.back().top, note.key);
    } else {
      result.push_back({note.tick, note.key});
    }
  }
  return result;
}

// True when a channel's notes are held a half note or longer on average (each counted up
// to four half notes, so that one note left hanging does not make a tune a pad).
bool isSustained(const std::vector<NoteOn>& notes, std::uint64_t halfNote) {
  if (notes.empty()) return false;
  std::uint64_t total = 0;
  for (const NoteOn& note : notes) total += std::min(note.held, 4 * halfNote);
  return total >= notes.size() * halfNote;
}

}  // namespace

int midiOnsetTicks(int ticksPerQuarter) {
  // 480 ticks a quarter give 20; 24 would give 1 and is raised to 2.
  return std::max(2, ticksPerQuarter / 24);
}

MelodyReading readMidi(std::string_view bytes) {
  constexpr std::string_view kKind = "MIDI";
  if (bytes.size() > kMaxMelodyFileBytes) return melodyFailure(MelodyFault::TooBig, kKind);
  Reader file(bytes);
  auto magic = file.take(4);
  if (!magic) return melodyFailure(bytes.empty() ? MelodyFault::NotMelodyFile : MelodyFault::CutShort, kKind);
  if (*magic != "MThd") return melodyFailure(MelodyFault::NotMelodyFile, kKind);
  auto headerLength = file.bigEndian(4);
  if (!headerLength) return melodyFailure(MelodyFault::CutShort, kKind);
  if (*headerLength < 6) return melodyFailure(MelodyFault::Damaged, kKind);
  auto header = file.take(*headerLength);
  if (!header) return melodyFailure(MelodyFault::CutShort, kKind);
  Reader head(*header);
  std::uint32_t format = *head.bigEndian(2), trackCount = *head.bigEndian(2), division = *head.bigEndian(2);
  if (format == 2) return melodyFailure(MelodyFault::Unsupported, kKind);
  if (format > 2) return melodyFailure(MelodyFault::Damaged, kKind);
  // SMPTE timing (top bit set) counts ticks a frame; a frame's 24th is as good a window,
  // and a second (a half note at 120 a minute) stands for a half note.
  int ticksPerQuarter = division & 0x8000 ? (division & 0xFF) : static_cast<int>(division);
  std::uint64_t halfNote =
      division & 0x8000
          ? static_cast<std::uint64_t>(-static_cast<std::int8_t>(division >> 8) & 0xFF) * (division & 0xFF)
          : 2u * division;

  std::vector<NoteOn> notes;
  std::string title;
  bool titleFound = false;
  std::uint32_t tracksRead = 0;
  while (tracksRead < trackCount && !file.atEnd()) {
    auto id = file.take(4);
    auto length = file.bigEndian(4);
    if (!id || !length) return melodyFailure(MelodyFault::CutShort, kKind);
    auto chunk = file.take(*length);
    if (!chunk) return melodyFailure(MelodyFault::CutShort, kKind);
    if (*id != "MTrk") continue;  // chunks of other kinds are skipped by their length
    ++tracksRead;
    Read r = readTrack(*chunk, {notes, title, titleFound});
    if (r == Read::CutShort) return melodyFailure(MelodyFault::CutShort, kKind);
    if (r == Read::Damaged) return melodyFailure(MelodyFault::Damaged, kKind);
  }
  if (tracksRead < trackCount) return melodyFailure(MelodyFault::CutShort, kKind);

  std::array<std::vector<NoteOn>, 16> byChannel;
  bool percussion = false;
  for (const NoteOn& note : notes) {
    if (note.channel == kPercussionChannel) {
      percussion = true;
    } else {
      byChannel[note.channel].push_back(note);
    }
  }
  int tolerance = midiOnsetTicks(ticksPerQuarter);
  std::array<std::vector<Onset>, 16> channelOnsets;
  std::array<bool, 16> sustained{};
  std::size_t busiest = 0;
  for (int c = 0; c < 16; ++c) {
    sustained[c] = isSustained(byChannel[c], std::max<std::uint64_t>(halfNote, 1));
    channelOnsets[c] = onsets(std::move(byChannel[c]), tolerance);
    busiest = std::max(busiest, channelOnsets[c].size());
  }
  if (busiest == 0)
    return melodyFailure(percussion ? MelodyFault::OnlyPercussion : MelodyFault::NoNotes, kKind);

  // A pad of long notes may be as high as the tune and a quarter as busy; it is taken only
  // where every line is held so long (a slow tune alone).
  int chosen = -1;
  for (bool takeSustained : {false, true}) {
    double chosenMean = 0;
    for (int c = 0; c < 16; ++c) {
      const auto& list = channelOnsets[c];
      if (list.empty() || list.size() * 4 < busiest || (sustained[c] && !takeSustained)) continue;
      double sum = 0;
      for (const Onset& onset : list) sum += onset.top;
      double mean = sum / static_cast<double>(list.size());
      if (chosen < 0 || mean > chosenMean) {
        chosen = c;
        chosenMean = mean;
      }
    }
    if (chosen >= 0) break;
  }
  const auto& melody = channelOnsets[chosen];
  if (melody.size() > kMaxMelodyNotes) return melodyFailure(MelodyFault::TooManyNotes, kKind);
  MelodyReading reading;
  reading.melody.title = title;
  for (const Onset& onset : melody) reading.melody.notes.push_back(onset.top);
  return reading;
}

}  // namespace engine
