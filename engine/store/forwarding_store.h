/*
 * Wraps one owned store behind the same interface. Calls travel inward through inner_, while
 * notifications travel outward through the callbacks that attach sets on the inner store. A
 * subclass overrides a method to change a call on its way in, or innerSavingChanged to change that
 * notice on its way out. A store must be attached before any forwarded call, since inner_ is
 * dereferenced without a check.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/store/store.h"

namespace engine {

/// A store that hands every call to another and passes on what that one tells, so that a
/// wrapper overrides only what it changes.
class ForwardingStore : public Store {
 public:
  ForwardingStore() = default;
  explicit ForwardingStore(std::unique_ptr<Store> inner) { attach(std::move(inner)); }

  /// Takes the store every call goes to.
  void attach(std::unique_ptr<Store> inner) {
    // A store attached earlier is destroyed here. The new one must not be null, as its callbacks
    // are set next.
    inner_ = std::move(inner);
    // The lambdas hold this, so the wrapper must stay at its address while the inner store can
    // call back. They look up the outer handler at each event, so one set or replaced after attach
    // is still heard.
    inner_->onWrite = [this](std::string_view key, const StoredValue& value) {
      if (onWrite) onWrite(key, value);
    };
    // Goes through the virtual method, unlike the other callbacks, so a subclass can step in.
    inner_->onSavingChanged = [this](bool saving) { innerSavingChanged(saving); };
    inner_->onInsert = [this](std::string_view table, const TableRow& row) {
      if (onInsert) onInsert(table, row);
    };
    inner_->onUpdate = [this](std::string_view table, const TableRow& row) {
      if (onUpdate) onUpdate(table, row);
    };
    inner_->onRemove = [this](std::string_view table, std::int64_t rowid) {
      if (onRemove) onRemove(table, rowid);
    };
  }

  bool getBool(std::string_view key) const override { return inner_->getBool(key); }
  int getInt(std::string_view key) const override { return inner_->getInt(key); }
  float getFloat(std::string_view key) const override { return inner_->getFloat(key); }
  void write(std::string_view key, StoredValue value, WriteRule rule) override {
    inner_->write(key, value, rule);
  }
  void flush() override { inner_->flush(); }
  // Writes made through this wrapper inside the function reach the same inner store, and so fall
  // within its transaction.
  void transaction(const std::function<void()>& writes) override { inner_->transaction(writes); }
  std::vector<std::pair<std::string, StoredValue>> entries() const override { return inner_->entries(); }
  bool saving() const override { return inner_->saving(); }
  std::string problem() const override { return inner_->problem(); }
  std::string setAside() const override { return inner_->setAside(); }
  std::vector<std::string> unsaved() const override { return inner_->unsaved(); }
  std::int64_t insertRow(std::string_view table, TableRow row,
                         RowLasting lasting = RowLasting::PowerCut) override {
    return inner_->insertRow(table, std::move(row), lasting);
  }
  RowOnce addRowOnce(std::string_view table, TableRow row, const std::vector<std::string>& same,
                     std::int64_t highest) override {
    return inner_->addRowOnce(table, std::move(row), same, highest);
  }
  bool updateRow(std::string_view table, std::int64_t rowid, const TableRow& cells,
                 RowLasting lasting = RowLasting::PowerCut) override {
    return inner_->updateRow(table, rowid, cells, lasting);
  }
  bool removeRow(std::string_view table, std::int64_t rowid) override {
    return inner_->removeRow(table, rowid);
  }
  TableRows rows(std::string_view table) const override { return inner_->rows(table); }
  std::vector<std::string> tables() const override { return inner_->tables(); }
  bool upgrade(const Schema& schema) override { return inner_->upgrade(schema); }
  void tryAgain() override { inner_->tryAgain(); }

 protected:
  /// The inner store's saving() changed; passed on as it is.
  virtual void innerSavingChanged(bool saving) {
    // An override that leaves this call out keeps the change from the outer listener.
    if (onSavingChanged) onSavingChanged(saving);
  }
  // Lets a subclass reach the wrapped store without passing through its own overrides.
  Store& inner() { return *inner_; }
  const Store& inner() const { return *inner_; }

 private:
  std::unique_ptr<Store> inner_;
};

}  // namespace engine
