#pragma once

// The cache every store reads from: the key-value entries and the tables as the game sees
// them, the writes queued until they land, and transactions over both.

#include <set>
#include <string>
#include <string_view>

#include "engine/store/key_values.h"
#include "engine/store/store.h"
#include "engine/store/table_rows.h"

namespace engine::storage {

/// A write waiting to land, with the rule it lands under.
struct PendingWrite {
  StoredValue value;
  WriteRule rule;
};
/// The writes waiting to land, by key.
using WriteQueue = std::map<std::string, PendingWrite, std::less<>>;

/// True when a write under rule replaces old (nullptr: the key is missing).
bool keeps(WriteRule rule, const StoredValue* old, const StoredValue& value);

/// The cache with its queue; a subclass decides where the queue goes on flush (commit).
class CachedStore : public Store {
 public:
  /// Starts with what the file holds.
  explicit CachedStore(KeyValues values = {}, TablesByName tables = {})
      : values_(values), known_(std::move(values)), tables_(std::move(tables)) {}

  bool getBool(std::string_view key) const override { return read<bool>(key); }
  int getInt(std::string_view key) const override { return read<int>(key); }
  float getFloat(std::string_view key) const override { return read<float>(key); }
  void write(std::string_view key, StoredValue value, WriteRule rule) override;
  void flush() override;
  void transaction(const std::function<void()>& writes) override;
  std::vector<std::pair<std::string, StoredValue>> entries() const override;
  std::vector<std::string> unsaved() const override;
  std::int64_t insertRow(std::string_view table, TableRow row,
                         RowLasting lasting = RowLasting::PowerCut) override;
  RowOnce addRowOnce(std::string_view table, TableRow row, const std::vector<std::string>& same,
                     std::int64_t highest) override;
  bool updateRow(std::string_view table, std::int64_t rowid, const TableRow& cells,
                 RowLasting lasting = RowLasting::PowerCut) override;
  bool removeRow(std::string_view table, std::int64_t rowid) override;
  TableRows rows(std::string_view table) const override { return tables_.rows(table); }
  std::vector<std::string> tables() const override { return tables_.names(); }

 protected:
  /// Makes the queued writes and the added, changed and removed table rows durable in one go,
  /// putting into landed what the file holds for each key written under a rule; false
  /// keeps them all queued for the next flush. With once, the same transaction then looks
  /// for its row and adds it when it is not there, filling in what it did.
  virtual bool commit(const WriteQueue& queue, const RowInserts& inserts, const RowUpdates& updates,
                      const RowRemoves& removes, KeyValues& landed, OnceRow* once) = 0;

  /// True for a table whose rows a commit leaves out for now (the file is still to gain it):
  /// they stay queued, and unsaved, for a later commit. A table never meant for the file
  /// says false, and its rows live in memory only.
  virtual bool tableWaits(std::string_view table) const { return false; }

  /// Adds the tables this store does not hold yet, with their rows.
  void addTables(TablesByName tables) { tables_.add(std::move(tables)); }

  /// Takes what the file holds, for every key with no write waiting.
  void adopt(const KeyValues& fileValues);
  /// True while a row added, changed or removed waits to land.
  bool rowsQueued() const { return tables_.queued(); }
  /// A table's rows from now on, as the file holds them (nothing of it may be queued).
  void replaceRows(std::string_view table, TableRows rows) { tables_.replace(table, std::move(rows)); }

  /// Keys the file holds in entries that cannot be read.
  std::set<std::string, std::less<>> unreadable_;

 private:
  /// After a commit: the cache takes what landed and the queue is emptied.
  void settle(const KeyValues& landed);

  template <class T>
  T read(std::string_view key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return T{};
    const T* v = std::get_if<T>(&it->second);
    return v ? *v : T{};
  }

  KeyValues values_;
  KeyValues known_;  // what the file held when last read or written
  WriteQueue pending_;
  TableCache tables_;
  int transactionDepth_ = 0;
};

}  // namespace engine::storage
