#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

/// A stored value as the store keeps it.
using StoredValue = std::variant<bool, int, float>;
/// A value in a table row: null, a whole number, a real number or text.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;
/// One row of a table, by column name.
using TableRow = std::map<std::string, Cell, std::less<>>;
/// A row's cell of a column as a T (std::int64_t, double or std::string); null where the row
/// has no such column or holds another kind in it.
template <class T>
const T* cellOf(const TableRow& row, std::string_view column) {
  auto it = row.find(column);
  return it == row.end() ? nullptr : std::get_if<T>(&it->second);
}

/// Observer of what the engine does on the game's behalf; the headless driver turns these
/// into protocol events. Every method defaults to nothing.
class Trace {
 public:
  virtual ~Trace() = default;
  virtual void scene(std::string_view className, bool fade) {}
  virtual void sound(std::string_view file) {}
  /// A play of one note of an instrument: its MIDI number (none for a rest). As a sound by default.
  virtual void note(std::string_view file, std::optional<int> pitch, std::string_view instrument) {
    sound(file);
  }
  virtual void store(std::string_view key, const StoredValue& value) {}
  virtual void row(std::string_view table, const TableRow& row) {}
  /// A row added earlier changed; all its cells after the change.
  virtual void rowChanged(std::string_view table, const TableRow& row) {}
  /// A row removed from a table, by its rowid.
  virtual void rowRemoved(std::string_view table, std::int64_t rowid) {}
  virtual void host(std::string_view method, const std::optional<std::string>& arg) {}
  virtual void log(std::string_view text) {}
  virtual void exit(int status) {}
};

}  // namespace engine
