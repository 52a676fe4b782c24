#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/trace.h"

namespace engine {

/// How a write meets the value already stored under its key: in the cache at once, and in
/// the file again when it lands, so a better value another writer put there is kept.
enum class WriteRule {
  Replace,    ///< the write wins
  IfMissing,  ///< kept only where the key is not there yet
  IfHigher,   ///< kept only over a lower value (false is below true), a missing key or another kind
  IfLower,    ///< kept only over a higher value, a missing key or another kind
};

/// How long a row added or changed must last once its flush returns.
enum class RowLasting {
  PowerCut,  ///< through a power cut, with every write flushed before (a disk sync)
  Crash,     ///< through a crash of the process, as a plain replace does: no disk sync, so
             ///< a power cut may take it back until a later commit that lasts
};

/// The rows of a table in the order they were added; each carries its "rowid".
using TableRows = std::vector<TableRow>;

/// What Store::addRowOnce did.
struct RowOnce {
  std::int64_t rowid = 0;  ///< the row added or the one found, as rows() shows it; 0 when none landed
  bool added = false;      ///< false when the table held such a row already (rowid names it)
  std::string why;         ///< why nothing landed, as one phrase; empty when it did
};

/// One step of a save file's schema: run once, inside one transaction with the new version,
/// when the file's version (SQLite's user_version) is below `version`.
struct SchemaStep {
  int version;
  std::string sql;
};
/// The steps by rising version. The last step's version is the newest format the caller
/// knows; a file of a newer version is left as it is and nothing is written to it.
using Schema = std::vector<SchemaStep>;

/// The persistent key-value store of bools, ints and floats. Missing keys read false, 0,
/// 0.0 (as does a key of another kind). Writes land on flush(); a flushed write survives a
/// crash of the process. A flushed write under a rule other than Replace, and a flushed
/// row, survive a power cut too, and with them every write flushed before. A write that
/// cannot land stays queued and is tried again at every flush.
class Store {
 public:
  virtual ~Store() = default;

  virtual bool getBool(std::string_view key) const = 0;
  virtual int getInt(std::string_view key) const = 0;
  virtual float getFloat(std::string_view key) const = 0;
  void setBool(std::string_view key, bool value) { write(key, value, WriteRule::Replace); }
  void setInt(std::string_view key, int value) { write(key, value, WriteRule::Replace); }
  void setFloat(std::string_view key, float value) { write(key, value, WriteRule::Replace); }
  /// A write under a rule; after it lands the cache holds what the file holds for the key.
  virtual void write(std::string_view key, StoredValue value, WriteRule rule) = 0;
  /// Makes every write so far durable.
  virtual void flush() = 0;
  /// Runs writes so that they land whole or not at all, durable when it returns; flushes
  /// inside are deferred to the end. An exception inside undoes its writes and propagates.
  virtual void transaction(const std::function<void()>& writes) = 0;
  /// Every key and value, sorted by key.
  virtual std::vector<std::pair<std::string, StoredValue>> entries() const = 0;

  /// False while writes do not reach the file (a full disk, a read-only or locked save).
  virtual bool saving() const { return true; }
  /// Why not, as one phrase naming the file; empty while saving.
  virtual std::string problem() const { return {}; }
  /// Where a save that could not be read was moved at the launch (a fresh one took its
  /// place); empty when none was.
  virtual std::string setAside() const { return {}; }
  /// The keys written whose values the file does not hold yet, sorted; then, for a table
  /// with rows the file does not hold yet, "NAME (N new rows)".
  virtual std::vector<std::string> unsaved() const { return {}; }

  /// Adds a row to a table of the schema. It lands with the key writes of the same flush,
  /// all or nothing (inside a transaction: with the transaction). The row is given the next
  /// "rowid" of its table here (or keeps one it brings that is above the last), and is
  /// readable through rows() at once. Returns that rowid. A flush lasts as the most lasting
  /// of its writes asks.
  virtual std::int64_t insertRow(std::string_view table, TableRow row,
                                 RowLasting lasting = RowLasting::PowerCut) = 0;
  /// Adds a row unless its table holds one, at a rowid from 1 to `highest`, whose cells in
  /// the `same` columns equal the row's. The look and the addition are one transaction of
  /// the file, so that processes adding the same row at once add it once. It lands at once
  /// and durably, with every write queued before it, under one rowid in rows() and in the
  /// file: one above every rowid the table holds, or the lowest one free when that would
  /// pass `highest`. A table that is not in the file takes no such row. When it cannot land
  /// nothing of it stays (why says so). Not to be called inside a transaction.
  virtual RowOnce addRowOnce(std::string_view table, TableRow row, const std::vector<std::string>& same,
                             std::int64_t highest) = 0;
  /// Changes cells of a row added earlier, named by the rowid rows() shows; it lands as an
  /// added row does (with a row not landed yet, as part of it). False when there is no such row.
  virtual bool updateRow(std::string_view table, std::int64_t rowid, const TableRow& cells,
                         RowLasting lasting = RowLasting::PowerCut) = 0;
  /// Removes a row added earlier, named by the rowid rows() shows: gone from rows() at once,
  /// and from the file with the next flush as an added row lands (a row not landed yet never
  /// reaches it). False when there is no such row.
  virtual bool removeRow(std::string_view table, std::int64_t rowid) = 0;
  /// Every row of a table, oldest first, each with its "rowid"; empty for a table that does
  /// not exist. Cells are as stored: callers check their types.
  virtual TableRows rows(std::string_view table) const = 0;
  /// Every table the store holds (those of the file, and any a row was added to), by name.
  virtual std::vector<std::string> tables() const = 0;
  /// Brings the file to the schema's newest version: the steps it lacks run in one
  /// transaction with the new version number (for a file that cannot be written yet, when it
  /// can). A file of a newer version is left as it is: nothing is written to it this run
  /// and the store is not saving. False (one log line) when the file is not brought up; the
  /// steps are tried again at every flush, the key writes land meanwhile, and the rows of a
  /// table the file lacks wait in memory (unsaved() names them) until a step makes it.
  virtual bool upgrade(const Schema& schema) = 0;
  /// Tries the file again now where it could not be written (another writer held it), not
  /// only at the next flush with writes: once it can be, the cache takes what the file holds
  /// for every key with no write waiting, and the writes waiting land on it under their
  /// rules. Does nothing for a store that writes.
  virtual void tryAgain() {}

  /// Told of every write that changes a value (set, or a rule's write that is kept), in order.
  std::function<void(std::string_view key, const StoredValue&)> onWrite;
  /// Told whenever saving() changes.
  std::function<void(bool saving)> onSavingChanged;
  /// Told of every row added, with its rowid.
  std::function<void(std::string_view table, const TableRow&)> onInsert;
  /// Told of every row changed, with all its cells after the change.
  std::function<void(std::string_view table, const TableRow&)> onUpdate;
  /// Told of every row removed, by its rowid.
  std::function<void(std::string_view table, std::int64_t rowid)> onRemove;
};

/// Opens (or creates) the SQLite store at file, reading its keys and tables. A key whose row cannot be read
/// is left out (and in the file) with one log line naming it; a write of it under IfMissing is not kept, any
/// other write replaces the row. A file that cannot be read as a store is moved aside with one log line and a
/// fresh one is used. A save removed while the game runs is made again, whole, at the next flush. One that
/// can be read but not written (read-only, locked by another process) is read, and writes wait in memory
/// until it can be written; likewise when no file can be made at all (one log line). Never fails.
std::unique_ptr<Store> openStore(const std::filesystem::path& file);
/// The last flush before the process ends. True when the file holds every write; otherwise
/// prints one line to stderr naming what was not saved and why, and returns false.
bool flushBeforeExit(Store& store, const char* program);
/// A store that keeps nothing after the process.
std::unique_ptr<Store> makeMemoryStore();
/// A store in memory that starts with these tables' rows (rowids kept).
std::unique_ptr<Store> makeMemoryStore(std::map<std::string, TableRows, std::less<>> tables);

/// Marks a table whose rows hold a secret (a token): no view of a run shows it, neither the
/// driver's replies and events, nor a recording's header, nor the page's hooks. For the rest
/// of the process.
void keepTablePrivate(std::string_view table);
/// True for a table marked so.
bool isPrivateTable(std::string_view table);

/// The store of the running engine.
inline Store& store() {
  return Engine::current().store();
}

}  // namespace engine
