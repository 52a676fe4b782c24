#include "engine/store/cached_store.h"

#include <cassert>
#include <utility>

namespace engine::storage {

bool keeps(WriteRule rule, const StoredValue* old, const StoredValue& value) {
  if (!old) return true;
  switch (rule) {
    case WriteRule::Replace:
      return true;
    case WriteRule::IfMissing:
      return false;
    case WriteRule::IfHigher:
      return old->index() != value.index() || *old < value;
    case WriteRule::IfLower:
      return old->index() != value.index() || value < *old;
  }
  return true;
}

void CachedStore::write(std::string_view key, StoredValue value, WriteRule rule) {
  // An entry the file holds but that cannot be read is not missing: a first value must not
  // stand in for whatever record it was.
  if (rule == WriteRule::IfMissing && unreadable_.count(key)) return;
  auto it = values_.find(key);
  if (!keeps(rule, it == values_.end() ? nullptr : &it->second, value)) return;
  if (it == values_.end()) {
    it = values_.emplace(std::string(key), value).first;
  } else {
    it->second = value;
  }
  // A replace still waiting wins over whatever the file holds, so what follows it does too.
  auto queued = pending_.find(key);
  if (queued != pending_.end() && queued->second.rule == WriteRule::Replace) rule = WriteRule::Replace;
  pending_.insert_or_assign(it->first, PendingWrite{value, rule});
  if (onWrite) onWrite(key, value);
}

void CachedStore::flush() {
  // Inside a transaction the flush waits for its end.
  if (transactionDepth_ > 0 || (pending_.empty() && !tables_.queued())) return;
  KeyValues landed;
  if (!commit(pending_, tables_.inserts(), tables_.updates(), tables_.removes(), landed, nullptr)) return;
  settle(landed);
}

void CachedStore::settle(const KeyValues& landed) {
  for (const auto& [key, p] : pending_) known_.insert_or_assign(key, p.value);
  for (const auto& [key, value] : landed) {
    known_.insert_or_assign(key, value);
    values_.insert_or_assign(key, value);
  }
  pending_.clear();
  tables_.landed([this](std::string_view table) { return tableWaits(table); });
}

void CachedStore::transaction(const std::function<void()>& writes) {
  if (transactionDepth_ > 0) {
    // Nested: the outermost transaction decides what lands.
    writes();
    return;
  }
  // Writes are only queued until the end, so a crash inside leaves nothing of them; an
  // exception puts the cache and queue back as they were.
  KeyValues savedValues = values_;
  WriteQueue savedPending = pending_;
  TableCache savedTables = tables_;
  transactionDepth_ = 1;
  try {
    writes();
  } catch (...) {
    transactionDepth_ = 0;
    values_ = std::move(savedValues);
    pending_ = std::move(savedPending);
    tables_ = std::move(savedTables);
    throw;
  }
  transactionDepth_ = 0;
  // The group is committed as one, so it is durable as a whole when this returns.
  flush();
}

std::vector<std::pair<std::string, StoredValue>> CachedStore::entries() const {
  return {values_.begin(), values_.end()};
}

std::vector<std::string> CachedStore::unsaved() const {
  std::vector<std::string> keys;
  for (const auto& [key, p] : pending_) {
    auto held = known_.find(key);
    if (held == known_.end() || held->second != p.value) keys.push_back(key);
  }
  tables_.describeQueued(keys);
  return keys;
}

std::int64_t CachedStore::insertRow(std::string_view table, TableRow row, RowLasting lasting) {
  const TableRow& held = tables_.insert(table, std::move(row), lasting);
  std::int64_t rowid = std::get<std::int64_t>(held.at("rowid"));
  if (onInsert) onInsert(table, held);
  return rowid;
}

RowOnce CachedStore::addRowOnce(std::string_view table, TableRow row, const std::vector<std::string>& same,
                                std::int64_t highest) {
  // Inside a transaction it would land ahead of the writes before it.
  assert(transactionDepth_ == 0);
  row.erase("rowid");
  OnceRow once;
  once.table = table;
  once.row = row;
  once.same = same;
  once.highest = highest;
  once.held = tables_.rows(table);
  KeyValues landed;
  if (!commit(pending_, tables_.inserts(), tables_.updates(), tables_.removes(), landed, &once)) {
    std::string why = once.why.empty() ? problem() : once.why;
    return {0, false, why.empty() ? "it could not be written" : why};
  }
  settle(landed);
  if (!once.added) {
    // Another process may have added it: shown from now on, as if read at the launch.
    if (!tables_.holds(table, once.rowid)) {
      once.found["rowid"] = once.rowid;
      tables_.hold(table, std::move(once.found));
    }
    return {once.rowid, false, {}};
  }
  row["rowid"] = once.rowid;
  const TableRow& held = tables_.hold(table, std::move(row));
  if (onInsert) onInsert(table, held);
  return {once.rowid, true, {}};
}

bool CachedStore::updateRow(std::string_view table, std::int64_t rowid, const TableRow& cells,
                            RowLasting lasting) {
  const TableRow* row = tables_.update(table, rowid, cells, lasting);
  if (!row) return false;
  if (onUpdate) onUpdate(table, *row);
  return true;
}

bool CachedStore::removeRow(std::string_view table, std::int64_t rowid) {
  if (!tables_.remove(table, rowid)) return false;
  if (onRemove) onRemove(table, rowid);
  return true;
}

void CachedStore::adopt(const KeyValues& fileValues) {
  known_ = fileValues;
  for (const auto& [key, value] : fileValues)
    if (!pending_.count(key)) values_.insert_or_assign(key, value);
}

}  // namespace engine::storage
