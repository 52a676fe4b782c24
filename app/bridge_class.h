#pragma once

#include <string>

/// JNI path of the host activity class (slash-separated); set by the build.
extern const char* const AppActivityClassName;
/// The game's own store page, opened by the share button; set by the build.
extern const char* const StorePageURL;
/// The maker's other games, opened by the more-apps button; set by the build.
extern const char* const MoreAppsURL;

/// The game's only door to the host activity: each call runs one static host method and
/// returns when it has. A method the host lacks is skipped.
class BridgeClass {
 public:
  BridgeClass() = delete;
  /// Asks the host to open a web or store address.
  static void openURL(const std::string& url);
  /// Asks the host for an interstitial advertisement.
  static void ShowFullScreenAd();
};
