#pragma once

#include <filesystem>
#include <string>

#include "engine/core/options.h"

// The player's own songs from MIDI and ABC files: `tunepop --import FILE`, a file dropped onto
// the window or the page, or one picked from the song screen where the platform can pick.

/// What an import found: the song added, or the one line that says why none was.
struct SongImport {
  bool added = false;
  std::string message;  ///< "added \"Title\" (N notes)" or why the file was refused
  std::string songId;   ///< "own:<rowid>" when added, or of the same song already there
};

/// Reads a MIDI or ABC file and adds its melody to the player's songs, in one store
/// transaction; nothing in the book or the save changes when it is refused. The title is the
/// file's (MIDI's first track name, ABC's T:), else the file's name without extension. A song
/// of the same title and notes as one of the player's is not added again: added is false and
/// songId names the one there.
SongImport importSongFile(const std::filesystem::path& file);
/// True where a screen can ask the platform for a file to import (the browser's file picker).
bool canPickSongFile();
/// Asks the platform for a file to import; the song is added when one is picked.
void pickSongFile();
/// A file dropped onto the window or the page (or picked): a .mid, .midi or .abc file is
/// imported, with one log line; any other is left alone with one log line.
void importDroppedFile(const std::filesystem::path& file);
/// `--import FILE`: the save opened as the game opens it, the file imported and a line of what
/// was found on stdout (status 0), or the refusal on stderr (status 1).
int runSongImport(const engine::Options& options, const char* program);
