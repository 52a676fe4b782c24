#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// The persistent key-value store of bools, ints and floats. Missing keys read false, 0,
/// 0.0 (as does a key of another kind). Writes land on flush(); a flushed write survives a
/// crash of the process. A write that cannot land stays queued and is tried again at every
/// flush.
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
  /// The keys written whose values the file does not hold yet, sorted.
  virtual std::vector<std::string> unsaved() const { return {}; }

  /// Told of every write that changes a value (set, or a rule's write that is kept), in order.
  std::function<void(std::string_view key, const StoredValue&)> onWrite;
  /// Told whenever saving() changes.
  std::function<void(bool saving)> onSavingChanged;
};

/// Opens (or creates) the SQLite store at file. A file that cannot be read as a store is
/// moved aside with one log line and a fresh one is used. One that can be read but not
/// written (read-only, locked by another process) is read, and writes wait in memory until
/// it can be written; likewise when no file can be made at all (one log line). Never fails.
std::unique_ptr<Store> openStore(const std::filesystem::path& file);
/// The last flush before the process ends. True when the file holds every write; otherwise
/// prints one line to stderr naming what was not saved and why, and returns false.
bool flushBeforeExit(Store& store, const char* program);
/// A store that keeps nothing after the process.
std::unique_ptr<Store> makeMemoryStore();

}  // namespace engine
