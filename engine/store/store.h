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

/// The persistent key-value store of bools, ints and floats. Missing keys read false, 0,
/// 0.0 (as does a key of another kind). Writes land on flush(); a flushed write survives a
/// crash of the process.
class Store {
 public:
  virtual ~Store() = default;

  virtual bool getBool(std::string_view key) const = 0;
  virtual int getInt(std::string_view key) const = 0;
  virtual float getFloat(std::string_view key) const = 0;
  virtual void setBool(std::string_view key, bool value) = 0;
  virtual void setInt(std::string_view key, int value) = 0;
  virtual void setFloat(std::string_view key, float value) = 0;
  /// Makes every write so far durable.
  virtual void flush() = 0;
  /// Runs writes so that they land whole or not at all, durable when it returns; flushes
  /// inside are deferred to the end. An exception inside undoes its writes and propagates.
  virtual void transaction(const std::function<void()>& writes) = 0;
  /// Every key and value, sorted by key.
  virtual std::vector<std::pair<std::string, StoredValue>> entries() const = 0;

  /// Told of every write (set), in order.
  std::function<void(std::string_view key, const StoredValue&)> onWrite;
};

/// Opens (or creates) the SQLite store at file. A file that cannot be read as a store is
/// moved aside with one log line and a fresh one is used; if no file can be used at all the
/// store lives in memory for this run (one log line). Never fails.
std::unique_ptr<Store> openStore(const std::filesystem::path& file);
/// A store that keeps nothing after the process.
std::unique_ptr<Store> makeMemoryStore();

}  // namespace engine
