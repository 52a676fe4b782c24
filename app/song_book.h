#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The songs a game can play and the player's choice of song and instrument. The book is read
// at start-up: "Random tune" (the default), the six built-in tunes, the ABC tunes of the asset
// folder's songs/book.txt, then the player's own songs from the save's `songs` table.

/// Where a song comes from.
enum class SongKind { Random, Tune, Book, Own };

/// A note of a song that plays the soft rest of the built-in tunes ("sound%d_0.mp3"); it has
/// no pitch.
inline constexpr int kRestNote = 0;

/// One song as the song screen lists it.
struct Song {
  std::string id;  ///< "random", "tune:1".."tune:6", "book:<file stem>", "own:<rowid>"
  std::string title;
  std::string origin;  ///< composer or tradition; empty when unknown
  SongKind kind = SongKind::Random;
  std::vector<int> notes;  ///< MIDI numbers in playing order, kRestNote a rest; empty for random
  int code = 0;            ///< its number under kSongChoice
};

/// The six built-in tunes: their lengths (entry n for tune n), as the play scenes write them
/// into `colorcode`.
inline constexpr int kTuneLengths[7] = {0, 49, 60, 49, 42, 50, 51};

/// Stored choices: 0 random, 1..6 a tune, kBookCode + its number in book.txt, kOwnCode + the
/// row's id; a choice that names no song reads as random.
inline constexpr const char* kSongChoice = "SongChoice";
/// 0 random, 1..4 a sound set.
inline constexpr const char* kInstrumentChoice = "InstrumentChoice";
inline constexpr int kBookCode = 1000;
inline constexpr int kOwnCode = 100000;

/// The table of the player's own songs in the save.
inline constexpr const char* kSongsTable = "songs";

/// The name of a sound set (1 "marimba", 2 "piano", 3 "guitar", 4 "music box"); nullptr for none.
const char* instrumentName(int soundSet);
/// The sound set of a name; 0 for none.
int instrumentOfName(std::string_view name);

/// Reads the book from the asset folder and the own songs from the store, then the stored
/// choice; start-up calls it. A book file that cannot be read is logged in one line and left out.
void loadSongBook();
/// Every song in the order of the song screen, "Random tune" first.
std::span<const Song> songBook();
/// The song of an id or a stored code; nullptr for none.
const Song* findSong(std::string_view id);
const Song* findSongByCode(int code);

/// The built-in tune n (1 to 6) as MIDI numbers: notes 1..8 of the scale C4..C5, 0 the rest.
std::vector<int> tuneNotes(int tune);
/// The MIDI number of note n (1..8) of the built-in scale; kRestNote for 0.
int scaleNote(int n);

/// What adding one of the player's songs did.
struct OwnSongAdded {
  std::int64_t id = 0;  ///< its row id; 0 when it could not be added
  bool added = false;   ///< false when the save held a song of this title and these notes (id names it)
  std::string why;      ///< why it could not be added, as one phrase
};

/// Adds one of the player's songs to the save and to the book (at its end), unless the save
/// holds one of the same title and notes: the look and the addition are one transaction of
/// the save, so imports at once add a song once. sourceKind is "mid" or "abc". Durable when
/// it returns; nothing of it stays when it could not be added.
OwnSongAdded addOwnSongOnce(const std::string& title, const std::string& origin,
                            const std::string& sourceKind, const std::vector<int>& notes);
/// addOwnSongOnce's row id: of the song added or the one there; 0 when none could be added.
std::int64_t addOwnSong(const std::string& title, const std::string& origin, const std::string& sourceKind,
                        const std::vector<int>& notes);

/// Removes one of the player's songs (by its id, "own:<rowid>") from the save and the book;
/// a chosen song removed makes the choice random. False for an id that is not an own song.
bool removeOwnSong(std::string_view id);

/// The chosen song; "Random tune" unless the player chose another.
const Song& chosenSong();
/// The chosen sound set, 0 for random.
int chosenInstrument();
/// Chooses a song by id (an unknown id chooses random); stored only when it changes.
void chooseSong(std::string_view id);
/// Chooses a sound set, 0 for random; stored only when it changes.
void chooseInstrument(int soundSet);

/// The driver's `songs` reply: {"songs":[…],"song":ID,"instrument":NAME,"instruments":[…]}.
std::string songsReply();
