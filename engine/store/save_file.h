#pragma once

// The save file itself: making a fresh one whole, the lock two launches share while one
// makes it, moving an unreadable one aside, telling whether it is still the file opened,
// and opening it to write or only to read.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/store/key_values.h"
#include "engine/store/table_rows.h"

struct sqlite3;

namespace engine::storage {

/// How long a launch waits for another to finish making the save, or to get out of its way.
constexpr int kOpenWaitMs = 1000;

/// Which file a path names, to tell whether it is still the one judged.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

/// The file a path names now (not known when there is none).
FileId fileId(const std::filesystem::path& file);
/// True when both name one known file.
bool sameFile(const FileId& a, const FileId& b);

/// How opening a save went: open to write, damaged or not a save, or not writable now.
enum class Outcome { Ok, Unreadable, Unusable };

/// What opening a save found.
struct OpenedFile {
  Outcome outcome = Outcome::Unusable;
  sqlite3* db = nullptr;
  KeyValues values;
  TablesByName tables;
  std::string reason;
  FileId id;                  // the file that was judged
  bool read = false;          // values and tables hold what the file holds
  UnreadableKeys unreadable;  // left in the file as they are
};

/// Held while a launch makes the save or moves an unreadable one aside, so that two launches
/// on one folder never do either at once: each would take the other's half-made side file
/// for its own and rename it into place, or move aside the fresh save the other just made.
/// It is an flock on the side file a new save is made in, which never holds a save itself.
class MakingLock {
 public:
  /// The lock for the save at file (not taken yet).
  explicit MakingLock(const std::filesystem::path& file) : side_(file.string() + ".new") {}
  MakingLock(const MakingLock&) = delete;
  MakingLock& operator=(const MakingLock&) = delete;
  ~MakingLock();

  /// The side file a new save is made in.
  const std::filesystem::path& side() const { return side_; }
  /// The side file's descriptor while held; -1 before.
  int fd() const { return fd_; }
  /// True when the last take() gave up waiting for another launch.
  bool busy() const { return busy_; }

  /// Waits up to waitMs for another launch to be done; empty once held, else why not.
  std::string take(int waitMs);
  /// Removes the side file and its journal while the lock is still held, so nothing is left.
  void removeSide();

 private:
  std::filesystem::path side_;
  int fd_ = -1;
  bool busy_ = false;
};

/// A new save file is made whole under a side name and renamed into place, so that a crash
/// or a full disk while it is made never leaves a file without its table where the save
/// goes (which the next launch would have to treat as unreadable). On any failure nothing
/// is left behind. fill, when given, writes what the new file starts with. Another launch
/// making it at the same time is waited for up to waitMs,
/// and what it made is the save. Empty when the file is there, else why it could not be made.
std::string createFresh(const std::filesystem::path& file, int waitMs,
                        const std::function<int(sqlite3*)>& fill = {});
/// Takes from group and others what an older build left them of an existing save and of its
/// log and lock files, where they are this user's: the save may hold a secret (an online
/// token). Its folder is left alone. Nothing in the page, whose files no other user sees.
void keepToOwner(const std::filesystem::path& file);
/// Opens the existing file for writing and reads it whole, waiting up to waitMs for another
/// writer. Writes nothing to a file that turns out unreadable.
OpenedFile tryOpen(const std::filesystem::path& file, int waitMs);
/// Reads a file that cannot be opened for writing, without writing anything to it or
/// beside it: a plain read-only open first, then (for a folder where SQLite cannot keep
/// its lock files, or a file another process holds locked) the file as it stands.
bool readWithoutWriting(const std::filesystem::path& file, KeyValues& values, TablesByName& tables,
                        UnreadableKeys& unreadable);
/// A path as an SQLite file URI.
std::string fileUri(const std::filesystem::path& file, const char* query);
/// Moves the file and its journals to a free name with a timestamp; returns the new name.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file);

}  // namespace engine::storage
