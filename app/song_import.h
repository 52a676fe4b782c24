#pragma once

#include <filesystem>
#include <string>

// The player's own songs from MIDI and ABC files: `tunepop --import FILE`, a file dropped onto
// the window or the page, or one picked from the song screen where the platform can pick.

/// What an import found: the song added, or the one line that says why none was.
struct SongImport {
  bool added = false;
  std::string message;  ///< "added \"Title\" (N notes)" or why the file was refused
  std::string songId;   ///< "own:<rowid>" when added
};

/// Reads a MIDI or ABC file and adds its melody to the player's songs; nothing in the book
/// or the save changes when it is refused.
SongImport importSongFile(const std::filesystem::path& file);
/// True where a screen can ask the platform for a file to import (the browser's file picker).
bool canPickSongFile();
/// Asks the platform for a file to import; the song is added when one is picked.
void pickSongFile();
