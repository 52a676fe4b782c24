/*
 * A store with no file behind it: a commit accepts whatever is queued without looking at it, and
 * only a row to be added once needs work. The two factories differ just in the tables they start
 * with.
 */
#include "engine/store/cached_store.h"

namespace engine {
namespace {

/// The cache alone: every flush lands at once, and nothing is kept after the process.
class MemoryStore final : public storage::CachedStore {
 public:
  using CachedStore::CachedStore;

  bool upgrade(const Schema& schema) override { return true; }

 protected:
  bool commit(const storage::WriteQueue& queue, const storage::RowInserts& inserts,
              const storage::RowUpdates& updates, const storage::RowRemoves& removes,
              storage::KeyValues& landed, storage::OnceRow* once) override {
    if (!once) return true;
    // A held row counts as the same one only with a rowid from 1 to highest; found and rowid are
    // then filled and added is left alone.
    for (const TableRow& held : once->held) {
      std::int64_t rowid = std::get<std::int64_t>(held.at("rowid"));
      if (rowid >= 1 && rowid <= once->highest && storage::sameCells(held, once->row, once->same)) {
        once->rowid = rowid;
        once->found = held;
        return true;
      }
    }
    // A rowid of 0 means none is free, so the commit fails with a reason.
    once->rowid = storage::freeRowid(storage::rowidsOf(once->held), once->highest);
    once->added = once->rowid > 0;
    if (!once->added) once->why = "no rowid is free in " + once->table;
    return once->added;
  }
};

}  // namespace

std::unique_ptr<Store> makeMemoryStore() {
  return std::make_unique<MemoryStore>();
}

std::unique_ptr<Store> makeMemoryStore(std::map<std::string, TableRows, std::less<>> tables) {
  return std::make_unique<MemoryStore>(storage::KeyValues{}, std::move(tables));
}

}  // namespace engine
