// The screens the navigator changes between, made here: above the menus, so that the
// navigator below them names none of their classes.

#include "app/navigator.h"
#include "app/screen.h"
#include "menus/leaderboard_screen.h"
#include "menus/level_screen.h"
#include "menus/main_screen.h"
#include "menus/song_screen.h"
#include "menus/splash_screen.h"
#include "menus/statistics_screen.h"
#include "menus/sub_level_screen.h"

namespace navigator {

std::unique_ptr<engine::Scene> sceneOf(ScreenId screen) {
  switch (screen) {
    case ScreenId::splash:
      return Screen::scene<SplashScreen>();
    case ScreenId::main:
      return Screen::scene<MainScreen>();
    case ScreenId::modes:
      return Screen::scene<LevelScreen>();
    case ScreenId::levels:
      return Screen::scene<subLevelScreen>();
    case ScreenId::statistics:
      return Screen::scene<StatisticsScreen>();
    case ScreenId::songs:
      return Screen::scene<SongScreen>();
    case ScreenId::leaderboard:
      return Screen::scene<LeaderboardScreen>();
  }
  return nullptr;
}

}  // namespace navigator
