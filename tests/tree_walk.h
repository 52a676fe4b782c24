#pragma once

// Finding things to tap in the driver's `tree` reply.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace proof {

using Json = nlohmann::json;

inline const Json* findNamed(const Json& node, std::string_view name) {
  if (!node.is_object()) return nullptr;
  if (node.value("name", "") == name) return &node;
  auto children = node.find("children");
  if (children == node.end()) return nullptr;
  for (const Json& child : *children)
    if (const Json* found = findNamed(child, name)) return found;
  return nullptr;
}

/// Centre of a node's world box.
inline std::pair<double, double> centre(const Json& node) {
  const Json& b = node["box"];
  return {(b[0].get<double>() + b[2].get<double>()) / 2, (b[1].get<double>() + b[3].get<double>()) / 2};
}

/// The balloon to pop now: the lowest tag in balloonLayer with opacity 250.
inline const Json* nextTarget(const Json& tree) {
  const Json* layer = findNamed(tree, "balloonLayer");
  if (!layer) return nullptr;
  const Json* best = nullptr;
  for (const Json& b : (*layer)["children"]) {
    if (!b.contains("tag") || b.value("opacity", 0) != 250) continue;
    if (!best || b["tag"].get<int>() < (*best)["tag"].get<int>()) best = &b;
  }
  return best;
}

inline Json tapAt(std::pair<double, double> at) {
  return Json{{"cmd", "tap"}, {"x", at.first}, {"y", at.second}};
}
inline Json stepFor(double seconds) {
  return Json{{"cmd", "step"}, {"seconds", seconds}};
}

}  // namespace proof
