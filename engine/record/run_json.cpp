/*
 * Turns the live scene graph and the contents of the store into JSON values. A scene is walked
 * depth first from its root, each node building its own object before its children's are nested in
 * it, and floats pass through one rounding helper so that they print short. Store views go key by
 * key and table by table: text is checked for UTF-8 before it enters a JSON value, and what fails
 * is counted and logged instead. Nothing here changes the nodes or the store.
 */
#include "engine/record/run_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/label.h"
#include "engine/core/layer.h"
#include "engine/core/node.h"
#include "engine/core/sprite.h"
#include "engine/record/json_lines.h"

namespace engine {

using Json = nlohmann::ordered_json;

namespace {

// A NaN or infinite double becomes null, as JSON has no number for it; so does a cell that holds
// neither a number nor text.
Json cellJson(const Cell& c) {
  if (const std::int64_t* n = std::get_if<std::int64_t>(&c)) return *n;
  if (const double* d = std::get_if<double>(&c)) return std::isfinite(*d) ? Json(*d) : Json(nullptr);
  if (const std::string* t = std::get_if<std::string>(&c)) return *t;
  return nullptr;
}

}  // namespace

// Expects a row that badColumn has passed: nlohmann's dump throws by default on text that is not
// UTF-8.
Json rowJson(const TableRow& r) {
  Json out = Json::object();
  for (const auto& [column, cell] : r) out[column] = cellJson(cell);
  return out;
}

const std::string* badColumn(const TableRow& r) {
  for (const auto& [column, cell] : r) {
    const std::string* text = std::get_if<std::string>(&cell);
    // The pointer returned is to the row's own column name, so it lasts only as long as the row.
    if (!isUtf8(column) || (text && !isUtf8(*text))) return &column;
  }
  return nullptr;
}

namespace {

/// Counts what a view of the store leaves out, and logs it in one line at the end.
class LeftOut {
 public:
  explicit LeftOut(const char* what) : what_(what) {}
  // Logs from the destructor, so the one line comes when the view that owns this object returns,
  // and nothing is logged when nothing was left out.
  ~LeftOut() {
    if (count_ > 0)
      log("store: %d %s not shown, their text is not valid UTF-8 (first: %s)", count_, what_, first_.c_str());
  }
  void add(std::string first) {
    if (count_++ == 0) first_ = std::move(first);
  }

 private:
  const char* what_;
  int count_ = 0;
  std::string first_;
};

Json nodeJson(const Node& node) {
  Json j;
  j["type"] = node.typeName();
  // Class, name, tag and image appear only when set, so a reader must take a missing field as
  // unset.
  if (std::string_view cls = node.className(); !cls.empty()) j["class"] = cls;
  if (!node.name().empty()) j["name"] = node.name();
  if (node.tag() != kNoTag) j["tag"] = node.tag();
  if (const auto* sprite = dynamic_cast<const Sprite*>(&node); sprite && !sprite->imageFile().empty())
    j["image"] = sprite->imageFile();
  if (const auto* label = dynamic_cast<const Label*>(&node)) j["text"] = label->text();
  j["x"] = shortestDecimal(node.positionX());
  j["y"] = shortestDecimal(node.positionY());
  j["scaleX"] = shortestDecimal(node.scaleX());
  j["scaleY"] = shortestDecimal(node.scaleY());
  j["rotation"] = shortestDecimal(node.rotation());
  j["opacity"] = node.opacity();
  j["visible"] = node.visible();
  j["z"] = node.zOrder();
  Rect box = node.worldBoundingBox();
  // Two opposite corners, [minX, minY, maxX, maxY], not an origin and a size.
  j["box"] = {shortestDecimal(box.minX()), shortestDecimal(box.minY()), shortestDecimal(box.maxX()),
              shortestDecimal(box.maxY())};
  if (Size least = node.touchSize(); least.width > 0 || least.height > 0) {
    // Where a touch finds the node, when that is more than its picture.
    Rect touch = node.worldTouchBox();
    j["touchBox"] = {shortestDecimal(touch.minX()), shortestDecimal(touch.minY()),
                     shortestDecimal(touch.maxX()), shortestDecimal(touch.maxY())};
  }
  if (const std::optional<Rect>& clip = node.clipRect()) {
    // In the world's frame, as the box is: what of the node and its children can show.
    Extent e = node.nodeToWorldTransform().applyToExtent(*clip);
    j["clip"] = {shortestDecimal(e.minX), shortestDecimal(e.minY), shortestDecimal(e.maxX),
                 shortestDecimal(e.maxY)};
  }
  j["actions"] = node.numberOfRunningActions();
  Json children = Json::array();
  for (const Node* child : node.children()) children.push_back(nodeJson(*child));
  j["children"] = std::move(children);
  return j;
}

}  // namespace

Json storedValueJson(const StoredValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  if (const int* i = std::get_if<int>(&v)) return *i;
  return shortestDecimal(std::get<float>(v));
}

Json sceneJson(const Director& director) {
  const Scene* scene = director.runningScene();
  if (!scene) return Json(nullptr);
  Json j = nodeJson(*scene);
  // nodeJson writes "children" even for a childless scene, so there is an array to append to.
  if (const Node* overlay = director.overlay()) j["children"].push_back(nodeJson(*overlay));
  return j;
}

double shortestDecimal(float f) {
  if (!std::isfinite(f)) return f;
  // The fewest digits that read back as the same float (the nearest such decimal).
  char buf[32];
  // For 768 the tries are 8e+02, 7.7e+02, then 768, which reads back equal and stops the loop.
  // Nine digits are enough for any float, so the last try always holds.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, double(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return std::strtod(buf, nullptr);
}

nlohmann::json nodeTreeJson(const Node& node) {
  // The conversion to plain json sorts each object's fields by name; children keep their order,
  // being an array.
  return nodeJson(node);
}

nlohmann::json sceneTreeJson(const Director& director) {
  return nlohmann::json(sceneJson(director));
}

nlohmann::ordered_json storeKeysJson(const Store& store) {
  Json out = Json::object();
  LeftOut leftOut("key(s)");
  for (const auto& [key, value] : store.entries()) {
    if (isUtf8(key))
      out[key] = storedValueJson(value);
    else
      leftOut.add("key \"" + escapedUtf8(key) + "\"");
  }
  return out;
}

nlohmann::ordered_json tablesJson(const Store& store) {
  Json out = Json::object();
  LeftOut leftOut("row(s)");
  for (const std::string& table : store.tables()) {
    // Tested before the UTF-8 check, so a private table is neither shown nor counted as left out.
    if (isPrivateTable(table)) continue;
    if (!isUtf8(table)) {
      leftOut.add("table \"" + escapedUtf8(table) + "\"");
      continue;
    }
    Json rows = Json::array();
    for (const TableRow& r : store.rows(table)) {
      if (const std::string* column = badColumn(r)) {
        auto rowid = r.find("rowid");
        // The log names the row by its rowid, or by "?" when that column is absent or not an
        // integer.
        const std::int64_t* id = rowid == r.end() ? nullptr : std::get_if<std::int64_t>(&rowid->second);
        leftOut.add(table + " row " + (id ? std::to_string(*id) : std::string("?")) + ", column '" +
                    escapedUtf8(*column) + "'");
        continue;
      }
      rows.push_back(rowJson(r));
    }
    // A table without rows, or with none that can be shown, still appears, as an empty array.
    out[table] = std::move(rows);
  }
  return out;
}

}  // namespace engine
