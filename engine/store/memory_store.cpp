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
              storage::KeyValues& landed) override {
    return true;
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
