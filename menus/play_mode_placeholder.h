#pragma once

#include <string_view>

#include "app/screen.h"

// PLACEHOLDER until the play modes land: a bare layer that only names itself, so the menus
// can be walked through. Removed as soon as the modes' own scenes exist.
class PlayModePlaceholder : public Screen {
 public:
  std::string_view className() const override { return "PlayModePlaceholder"; }
};
