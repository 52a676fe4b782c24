#pragma once

// The save file's format version and the schema steps that bring it up.

#include "engine/store/store.h"

struct sqlite3;

namespace engine::storage {

/// The file's format version (SQLite's user_version); -1 when it cannot be read.
int fileVersion(sqlite3* db);
/// The newest format the schema knows (0 for none).
int newestVersion(const Schema& schema);
/// Runs the steps the file lacks and sets its version, in one transaction: a crash leaves
/// the file as it was or wholly brought up. The version is read again inside it, so that a
/// file another process brought up meanwhile runs no step twice; a lock is waited for up to
/// waitMs. False (with rc) when a step fails; nothing stays.
bool migrate(sqlite3* db, const Schema& schema, int from, int waitMs, int& rc);

}  // namespace engine::storage
