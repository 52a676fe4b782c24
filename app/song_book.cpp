#include "app/song_book.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <variant>

#include "app/globals.h"
#include "app/progress.h"
#include "engine/core/engine.h"
#include "engine/core/resources.h"
#include "engine/music/abc_reader.h"
#include "engine/music/melody.h"
#include "engine/record/json_lines.h"
#include "engine/store/store.h"

namespace {

// Entry 0 is null so that a sound set's number is its index.
constexpr const char* kInstrumentNames[] = {nullptr, "marimba", "piano", "guitar", "music box"};
constexpr int kScale[9] = {kRestNote, 60, 62, 64, 65, 67, 69, 71, 72};

std::vector<Song> book;
/// A tune of the book that is one of the built-in tunes: its number (a saved choice may
/// hold it) and id name the built-in tune, and no other tune takes the number.
struct Alias {
  int number;
  const char* id;
  const char* tune;
};
constexpr Alias kAliases[] = {{2, "book:twinkle-twinkle", "tune:4"},
                              {5, "book:jingle-bells", "tune:3"},
                              {19, "book:old-macdonald", "tune:2"},
                              {22, "book:london-bridge", "tune:1"}};

/// The built-in tunes' titles and origins, entry n for tune n.
struct TuneName {
  const char* title;
  const char* origin;
};
constexpr TuneName kTuneNames[7] = {{"", ""},
                                    {"London Bridge Is Falling Down", "Traditional, England"},
                                    {"Old MacDonald Had a Farm", "Traditional"},
                                    {"Jingle Bells", "James Lord Pierpont, 1857"},
                                    {"Twinkle, Twinkle, Little Star", "Traditional, France"},
                                    {"Happy Birthday to You", "Mildred J. Hill, 1893"},
                                    {"Baa, Baa, Black Sheep", "Traditional, England"}};
int songCode = 0;  // the stored choice, as it is in effect
int instrumentCode = 0;

// The first entry only pads the table so that tune n sits at index n. The index is not checked
// here: tuneNotes lets through 1 to 6 only.
const int* tuneTable(int tune) {
  static const int* const kTables[] = {arr, arr, arr1, arr2, arr3, arr4, arr5};
  return kTables[tune];
}

Song randomTune() {
  Song song;
  song.id = "random";
  song.title = "Random tune";
  song.kind = SongKind::Random;
  return song;
}

// A file that cannot be opened gives an empty string, so readBook then simply finds no lines.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The book's ABC tunes, each line of book.txt a number and a file of the same folder.
void readBook() {
  std::filesystem::path list = engine::resources().find("songs/book.txt");
  if (list.empty()) {
    engine::log("songs: no song book (songs/book.txt) in the asset folder");
    return;
  }
  std::istringstream lines(readText(list));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int number = 0;
    std::string file;
    if (!(fields >> number >> file) || number < 1 || number >= kOwnCode - kBookCode) {
      engine::log("songs: book.txt line \"%s\" is not a number and a file; left out", line.c_str());
      continue;
    }
    bool taken = findSongByCode(kBookCode + number) != nullptr;
    if (taken) {
      engine::log("songs: %s takes number %d again; left out", file.c_str(), number);
      continue;
    }
    engine::MelodyReading reading = engine::readMelodyFile(list.parent_path() / file);
    if (!reading.ok()) {
      engine::log("songs: %s left out: %s", file.c_str(), reading.error.c_str());
      continue;
    }
    Song song;
    std::string stem = std::filesystem::path(file).stem().string();
    song.id = "book:" + stem;
    song.title = reading.melody.title.empty() ? stem : reading.melody.title;
    song.origin = reading.melody.origin;
    song.kind = SongKind::Book;
    song.notes = engine::foldIntoRange(std::move(reading.melody.notes));
    song.code = kBookCode + number;
    book.push_back(std::move(song));
  }
}

// Reads MIDI numbers separated by spaces, 0 being a rest. One bad entry rejects the whole text:
// "60 62" gives two notes, but "60 x" or "60 128" gives an empty list, which readOwnSongs takes as
// no song.
std::vector<int> parseNotes(std::string_view text) {
  std::vector<int> notes;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    while (p < end && *p == ' ') ++p;
    if (p == end) break;
    int n = 0;
    auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc() || n < 0 || n > 127) return {};
    notes.push_back(n);
    p = next;
  }
  return notes;
}

constexpr auto textCell = engine::cellOf<std::string>;

/// A title or origin of the save as the screens may show it: cleaned as an imported one is
/// (another tool may have written a newline, an escape or a megabyte). Text that is not
/// UTF-8 is left out, with one log line, as the driver's store view does.
std::string savedText(const engine::TableRow& row, std::string_view column, const std::string& id) {
  const std::string* text = textCell(row, column);
  if (!text) return {};
  if (!engine::isUtf8(*text)) {
    engine::log("songs: the %.*s of %s is not valid UTF-8; left out", static_cast<int>(column.size()),
                column.data(), id.c_str());
    return {};
  }
  return engine::cleanMelodyText(*text);
}

/// The player's songs of the save; a row that holds no song is logged and left out.
void readOwnSongs() {
  for (const engine::TableRow& row : engine::store().rows(kSongsTable)) {
    auto idCell = row.find("id");
    if (idCell == row.end() || !std::holds_alternative<std::int64_t>(idCell->second))
      idCell = row.find("rowid");
    const std::int64_t* id = idCell == row.end() ? nullptr : std::get_if<std::int64_t>(&idCell->second);
    const std::string* notes = textCell(row, "notes");
    std::vector<int> pitches = notes ? parseNotes(*notes) : std::vector<int>{};
    if (!id || *id < 1 || *id > INT32_MAX - kOwnCode || pitches.empty()) {
      engine::log("songs: a row of the songs table holds no song; left out");
      continue;
    }
    Song song;
    song.id = "own:" + std::to_string(*id);
    song.title = savedText(row, "title", song.id);
    if (song.title.empty()) song.title = song.id;
    song.origin = savedText(row, "origin", song.id);
    song.kind = SongKind::Own;
    song.notes = engine::foldIntoRange(std::move(pitches));
    song.code = kOwnCode + static_cast<int>(*id);
    book.push_back(std::move(song));
  }
}

// Writes the form that parseNotes reads back: {60, 0, 62} becomes "60 0 62".
std::string joinNotes(const std::vector<int>& notes) {
  std::string text;
  for (int n : notes) {
    if (!text.empty()) text += ' ';
    text += std::to_string(n);
  }
  return text;
}

const char* kindWord(SongKind kind) {
  switch (kind) {
    case SongKind::Tune:
      return "tune";
    case SongKind::Book:
      return "book";
    case SongKind::Own:
      return "own";
    default:
      return "random";
  }
}

}  // namespace

const char* instrumentName(int soundSet) {
  return soundSet >= 1 && soundSet <= 4 ? kInstrumentNames[soundSet] : nullptr;
}

int instrumentOfName(std::string_view name) {
  for (int set = 1; set <= 4; ++set)
    if (name == kInstrumentNames[set]) return set;
  return 0;
}

// Note 1 gives 60 and note 8 gives 72; a number outside 0 to 8 becomes a rest instead of reading
// past the table.
int scaleNote(int n) {
  return n >= 0 && n <= 8 ? kScale[n] : kRestNote;
}

std::vector<int> tuneNotes(int tune) {
  if (tune < 1 || tune > 6) return {};
  std::vector<int> notes;
  for (int i = 0; i < kTuneLengths[tune]; ++i) notes.push_back(scaleNote(tuneTable(tune)[i]));
  return notes;
}

void loadSongBook() {
  book.clear();
  book.push_back(randomTune());
  for (int tune = 1; tune <= 6; ++tune) {
    Song song;
    song.id = "tune:" + std::to_string(tune);
    song.title = kTuneNames[tune].title;
    song.origin = kTuneNames[tune].origin;
    song.kind = SongKind::Tune;
    song.notes = tuneNotes(tune);
    song.code = tune;
    book.push_back(std::move(song));
  }
  readBook();
  readOwnSongs();
  // A choice that names no song any more (a tune gone from the book) plays as random; the
  // stored value is left for a book that brings it back.
  songCode = findSongByCode(engine::store().getInt(kSongChoice)) ? engine::store().getInt(kSongChoice) : 0;
  int set = engine::store().getInt(kInstrumentChoice);
  instrumentCode = instrumentName(set) ? set : 0;
}

std::span<const Song> songBook() {
  return book;
}

const Song* findSong(std::string_view id) {
  for (const Song& song : book)
    if (song.id == id) return &song;
  for (const Alias& alias : kAliases)
    if (alias.id == id) return findSong(alias.tune);
  return nullptr;
}

const Song* findSongByCode(int code) {
  for (const Song& song : book)
    if (song.code == code) return &song;
  for (const Alias& alias : kAliases)
    if (kBookCode + alias.number == code) return findSong(alias.tune);
  return nullptr;
}

OwnSongAdded addOwnSongOnce(const std::string& title, const std::string& origin,
                            const std::string& sourceKind, const std::vector<int>& notes) {
  engine::TableRow row;
  row["title"] = title;
  row["origin"] = origin;
  row["kind"] = sourceKind;
  row["notes"] = joinNotes(notes);
  // A song's id is its code less kOwnCode, so a row above that has no song.
  engine::RowOnce once =
      engine::store().addRowOnce(kSongsTable, std::move(row), {"title", "notes"}, INT32_MAX - kOwnCode);
  if (once.rowid < 1 || once.rowid > INT32_MAX - kOwnCode) return {0, false, once.why};
  std::string id = "own:" + std::to_string(once.rowid);
  if (!findSong(id)) {
    Song song;
    song.id = id;
    song.title = title.empty() ? song.id : title;
    song.origin = origin;
    song.kind = SongKind::Own;
    song.notes = engine::foldIntoRange(notes);
    song.code = kOwnCode + static_cast<int>(once.rowid);
    book.push_back(std::move(song));
  }
  return {once.rowid, once.added, {}};
}

std::int64_t addOwnSong(const std::string& title, const std::string& origin, const std::string& sourceKind,
                        const std::vector<int>& notes) {
  return addOwnSongOnce(title, origin, sourceKind, notes).id;
}

bool removeOwnSong(std::string_view id) {
  auto song = std::find_if(book.begin(), book.end(),
                           [&](const Song& s) { return s.kind == SongKind::Own && s.id == id; });
  if (song == book.end()) return false;
  // Read the row number and the chosen state before the erase, which invalidates the iterator.
  // Code 100003 gives row 3.
  std::int64_t rowid = song->code - kOwnCode;
  bool chosen = songCode == song->code;
  book.erase(song);
  engine::store().removeRow(kSongsTable, rowid);
  engine::store().flush();
  // The choice may be stored though not in effect (read before the song was there): a code
  // of a row gone would name the next song the table numbers the same.
  if (chosen || engine::store().getInt(kSongChoice) == kOwnCode + rowid) chooseSong("random");
  return true;
}

// A code without a song gives the front entry, random. The static copy serves while the book is
// still empty, so the returned reference is valid even before loadSongBook.
const Song& chosenSong() {
  static const Song kRandom = randomTune();
  const Song* song = findSongByCode(songCode);
  return song ? *song : (book.empty() ? kRandom : book.front());
}

int chosenInstrument() {
  return instrumentCode;
}

void chooseSong(std::string_view id) {
  const Song* song = findSong(id);
  int code = song ? song->code : 0;
  songCode = code;
  // Against the save, not the choice in effect: random chosen over a stored song that is
  // gone is a change.
  if (engine::store().getInt(kSongChoice) != code) saveInt(kSongChoice, code);
}

void chooseInstrument(int soundSet) {
  int code = instrumentName(soundSet) ? soundSet : 0;
  instrumentCode = code;
  // Compares with the save because the copy in memory can differ from it: a stored 9 loads as 0,
  // and choosing random must still replace the 9.
  if (engine::store().getInt(kInstrumentChoice) != code) saveInt(kInstrumentChoice, code);
}

std::string songsReply() {
  using Json = nlohmann::json;
  Json songs = Json::array();
  for (const Song& song : book) {
    if (song.kind == SongKind::Random) continue;  // a choice, not a song: `song` names it
    Json notes = Json::array();
    // A rest has no pitch, so it goes out as null: {60, 0, 62} becomes [60,null,62].
    for (int n : song.notes) notes.push_back(n == kRestNote ? Json(nullptr) : Json(n));
    songs.push_back({{"id", song.id},
                     {"title", song.title},
                     {"origin", song.origin},
                     {"kind", kindWord(song.kind)},
                     {"notes", std::move(notes)}});
  }
  Json instruments = Json::array();
  for (int set = 1; set <= 4; ++set) instruments.push_back(instrumentName(set));
  Json reply;
  reply["songs"] = std::move(songs);
  reply["song"] = chosenSong().id;
  reply["instrument"] = chosenInstrument() ? instrumentName(chosenInstrument()) : "random";
  reply["instruments"] = std::move(instruments);
  return reply.dump();
}
