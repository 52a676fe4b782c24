#pragma once

#include <nlohmann/json.hpp>

#include "engine/core/director.h"
#include "engine/core/node.h"
#include "engine/core/trace.h"
#include "engine/store/store.h"

namespace engine {

// A run as JSON: the scene and the store as the driver shows them, the replay file records
// them and the page's test hooks read them.

/// The shortest decimal that reads back as the float, so 0.1f shows (and is recorded) as 0.1.
double shortestDecimal(float f);

/// One stored value as JSON: a bool, a whole number or the float's shortest decimal.
nlohmann::ordered_json storedValueJson(const StoredValue& value);
/// A table row as an object of its columns, "rowid" among them.
nlohmann::ordered_json rowJson(const TableRow& row);
/// The first column of a row whose name or text is not valid UTF-8; nullptr when there is none.
const std::string* badColumn(const TableRow& row);
/// The running scene as drawn, in the order the driver's `tree` reply shows its fields: the
/// director's overlay, when there is one, shows as its last child (null when there is no scene).
nlohmann::ordered_json sceneJson(const Director& director);

/// One node and its children as the driver's `tree` reply shows them.
nlohmann::json nodeTreeJson(const Node& node);
/// The running screen of a Director as the driver's `tree` reply shows it (null when none).
nlohmann::json sceneTreeJson(const Director& director);
/// The keys of a store as the driver's `store` reply shows them: {key: value}. A key that is
/// not valid UTF-8 (a save edited by another tool) cannot be carried by JSON: it is left out,
/// with one log line.
nlohmann::ordered_json storeKeysJson(const Store& store);
/// Every table of a store as the driver's `store` reply shows them: {name: [row, …]}. A row
/// with text that is not valid UTF-8 is left out, with one log line.
nlohmann::ordered_json tablesJson(const Store& store);

}  // namespace engine
