#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace engine {
class Scene;
}

// Every change of screen is decided here. Screens and play scenes report what happened (a
// BACK, a tap on a mode or a level, the splash's end) and never name another screen.

/// The screens the game changes between, besides the play scenes.
enum class ScreenId { splash, main, modes, levels, statistics, songs, leaderboard };

/// How a BACK came: the on-screen button changes at once, the back key through a fade.
enum class BackBy { button, key };

/// The fade of the back key, in seconds.
inline constexpr float kBackFade = 0.5f;

/// One change the game may make, by the class names of the screens; `fade` when the back
/// key's fade takes it there.
struct ScreenChange {
  std::string_view from, to;
  bool fade;
};

namespace navigator {

/// A new scene of a screen (made in `scenes/`, above the menus).
std::unique_ptr<engine::Scene> sceneOf(ScreenId screen);
/// Goes forward to a screen, at once (splash to main, main to modes, main to statistics,
/// songs or the leaderboard, a daily's result panel to the leaderboard).
void go(ScreenId to);
/// A BACK on a screen: the mode selection, the statistics and the songs lead to the main screen, the
/// level selection to the mode selection.
void back(ScreenId from, BackBy by);
/// Opens mode `whichLevel` (stored in `whichLevel`): its level selection, or its play scene
/// for a mode without levels. A locked mode is not opened: the mode selection only shows
/// its hint and never calls this.
void openMode(int whichLevel);
/// Opens level `level` (stored in `sublevelNo`) of the mode in `whichLevel`; a level
/// selection opened for no mode with levels plays Classic's.
void openLevel(int level);
/// Starts today's daily challenge from the main screen: its mode at its level, at once; its
/// play scene goes back to the main screen.
void openDaily();
/// The screen a play scene of this class returns to on BACK: the level selection for a mode
/// with levels, else the mode selection. A win or a loss changes nothing by itself: the
/// result panel's BACK and replay buttons do.
ScreenId returnOf(std::string_view playClass);
/// A BACK out of a play scene, to the scene it returns to (a game left is the scene's own
/// business, written before it calls this).
void leavePlay(std::unique_ptr<engine::Scene> to, BackBy by);
/// The result panel's replay: a fresh scene of the same mode, at once.
void replay(std::unique_ptr<engine::Scene> fresh);

/// The mode selection, a level selection or the statistics, where one shows, made again at
/// once from the store (the save was read again); no other screen changes. No change of
/// screen: the same screen, showing what the save holds now.
void showAnew();

/// Every change above, written out for the modes in the catalog (the app's start included,
/// from "").
std::vector<ScreenChange> screenChanges();

}  // namespace navigator
