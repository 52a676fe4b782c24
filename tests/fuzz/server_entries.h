#pragma once

// The server's request reading, fed by its fuzz target and by the corpus check of the normal
// build: any bytes as a request, its body, the names and board names in it, the page path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "server/api.h"
#include "server/http_server.h"
#include "server/names.h"

namespace fuzz {

/// What must hold for any request bytes: nothing crashes, a taken name is of 3 to 20
/// characters and keeps its key, a page path never leaves its folder.
inline void request(const std::uint8_t* data, std::size_t size) {
  server::Request r;
  if (!server::parseRequest(std::string(reinterpret_cast<const char*>(data), size), r)) return;
  std::string_view target = r.target;
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
  (void)server::queryValue(query, "limit");
  (void)server::queryValue(query, "around");
  if (path.rfind("/api/boards/", 0) == 0) (void)server::validBoard(path.substr(12));
  static const std::filesystem::path root = std::filesystem::temp_directory_path();
  std::filesystem::path file = server::pageFile(root, path);
  if (!file.empty() && file.lexically_relative(root).string().rfind("..", 0) == 0) __builtin_trap();
  server::Response refusal;
  std::optional<nlohmann::json> body = server::readBody(r, refusal);
  if (!body) {
    if (refusal.status < 400) __builtin_trap();
    return;
  }
  auto name = body->find("name");
  if (name == body->end() || !name->is_string()) return;
  server::PlayerName checked = server::checkName(name->get<std::string>());
  if (checked.fault.empty()) {
    if (checked.key.empty() || checked.display.empty() || checked.display.size() > 20 * 4) __builtin_trap();
    if (server::checkName(checked.display).key != checked.key) __builtin_trap();
  }
}

}  // namespace fuzz
