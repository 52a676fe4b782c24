#pragma once

#include <string>
#include <string_view>

namespace server {

/// A player's name as given, checked and normalised.
struct PlayerName {
  std::string display;  ///< NFC, as shown on the boards
  std::string key;      ///< NFKC case-folded: two names with one key are the same name
  std::string fault;    ///< why the name is refused (empty when it is taken)
};

/// Names are 3 to 20 letters (of any script), digits, spaces, '-' and '_', not beginning or
/// ending with a space; text that is not UTF-8 or holds anything else is refused.
PlayerName checkName(std::string_view given);

}  // namespace server
