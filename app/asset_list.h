#pragma once

#include <string_view>

/// The text of assets/manifest.txt when the game was built: every file it loads, with the
/// size of every picture, so a picture that goes missing still keeps its place.
std::string_view builtAssetList();
