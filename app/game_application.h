#pragma once

#include "engine/core/application.h"

/// The one object through which the engine hands the game its life cycle: the launch that
/// fixes the design area, seeds the progress and shows the splash; muting in the background.
class GameApplication : public engine::Application {
 public:
  /// 8/8/8/8 colour bits, 24 depth bits, 8 stencil bits.
  engine::SurfaceAttributes surfaceAttributes() const override;
  /// "icon.png" and the id the desktop entry is installed under.
  engine::WindowIdentity windowIdentity() const override;
  /// assets/manifest.txt as the game was built with it.
  std::string_view assetList() const override;
  std::string version() const override;
  std::optional<std::string> startRecordedGame(std::string_view game) override;
  /// The launch sequence; always reports success.
  bool onLaunchFinished() override;
  /// Pauses the loop, then mutes music and effects.
  void onEnterBackground() override;
  /// Resumes the loop; both volumes come back to full when Music is 1.
  void onEnterForeground() override;
  /// The settings in effect: "soundEffects" and "colorMarks".
  std::vector<std::pair<std::string, engine::StoredValue>> reportedState() const override;
  /// `songs`: the song book and the choice (songsReply); `modes`: the catalog's modes (their
  /// numbers, names, words, classes, levels, record keys and orders, unlock keys) and every
  /// screen a change can lead to.
  std::optional<std::string> answer(std::string_view command, std::string_view request) const override;
  /// A song file dropped onto the window or the page joins the player's songs.
  void onFileDropped(const std::filesystem::path& file) override;
  /// The settings and the song book read again, and a menu that shows records, unlocks or
  /// games made anew (navigator::showAnew); a game in play goes on.
  void onSaveReread() override;
};
