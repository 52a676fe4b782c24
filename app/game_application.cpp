#include "app/game_application.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/asset_list.h"
#include "app/daily.h"
#include "app/game_records.h"
#include "app/globals.h"
#include "app/helpers.h"
#include "app/mode_catalog.h"
#include "app/navigator.h"
#include "app/online.h"
#include "app/progress.h"
#include "app/recordings.h"
#include "app/save_notice.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/song_book.h"
#include "app/song_import.h"
#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "engine/store/store.h"

engine::SurfaceAttributes GameApplication::surfaceAttributes() const {
  engine::SurfaceAttributes attributes;
  attributes.red = attributes.green = attributes.blue = attributes.alpha = 8;
  attributes.depth = 24;
  attributes.stencil = 8;
  return attributes;
}

engine::WindowIdentity GameApplication::windowIdentity() const {
  return {"icon.png", TUNEPOP_APP_ID};
}

std::string_view GameApplication::assetList() const {
  return builtAssetList();
}

bool GameApplication::onLaunchFinished() {
  engine::Director& director = engine::director();
  if (!director.view()) director.setView(engine::Engine::current().views().createView("gameView"));

  isIphone5 = true;
  director.setDisplayStats(false);
  director.setProjection2D();
  director.setFrameInterval(1.0f / 60);
  // The screen-fit squeeze leaves bands above and below every screen; give them the
  // background's edge colour so the timer and hint texts that reach into them stay readable.
  director.setClearColor({233, 240, 246});

  // Read before the design resolution is set: this is the physical frame.
  engine::Size frame = director.view()->frameSize();
  if (frame.width > frame.height)
    director.view()->setDesignResolution(1024, 768, engine::FitPolicy::ExactFit);
  else
    director.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);

  // Before anything is written: a save of an older format gains its new tables, one of a
  // newer format is left as it is.
  engine::store().upgrade(progressSchema());
  engine::keepTablePrivate(kOnlineTable);
  saveFloat(kAdScaleRatio, 1.0f);
  seedFirstLaunch();
  watchSaving();
  loadSettings();
  loadSongBook();
  useFallbackFonts();

  // Runs that waited in the save go as soon as the server answers, whatever screen shows.
  director.onFrame = [] { online::pump(); };

  director.runWithScene(navigator::sceneOf(ScreenId::splash));
  return true;
}

void GameApplication::onEnterBackground() {
  // An app in the background is often killed without notice: the screens keep what they
  // know first.
  if (engine::Scene* scene = engine::director().runningScene())
    for (engine::Node* child : scene->children())
      if (auto* screen = dynamic_cast<Screen*>(child)) screen->onEnterBackground();
  engine::director().journal().background(engine::director().time());
  engine::director().pause();
  engine::audio().setMusicVolume(0.0f);
  engine::audio().setEffectsVolume(0.0f);
}

void GameApplication::onEnterForeground() {
  engine::director().journal().foreground(engine::director().time());
  engine::director().resume();
  if (Music == 1) {
    engine::audio().setMusicVolume(1.0f);
    engine::audio().setEffectsVolume(1.0f);
  }
}

std::vector<std::pair<std::string, engine::StoredValue>> GameApplication::reportedState() const {
  return {{"soundEffects", soundEffectsOn()}, {"colorMarks", colorMarksOn()}};
}

namespace {

/// The modes of the catalog and every screen a change can lead to, for a driver or a page's
/// test that holds the game to them.
std::string modesReply() {
  using Json = nlohmann::json;
  Json modes = Json::array();
  for (const ModeEntry& mode : modeCatalog())
    modes.push_back({{"whichLevel", mode.whichLevel},
                     {"name", mode.name},
                     {"word", mode.word},
                     {"className", mode.className},
                     {"levels", mode.levels},
                     {"recordKey", mode.recordKey},
                     {"lowerWins", isTimed(mode)},
                     {"unlockKey", mode.unlockKey ? Json(mode.unlockKey) : Json(nullptr)}});
  Json screens = Json::array();
  for (const ScreenChange& change : navigator::screenChanges())
    if (std::find(screens.begin(), screens.end(), change.to) == screens.end()) screens.push_back(change.to);
  Json reply;
  reply["modes"] = std::move(modes);
  reply["screens"] = std::move(screens);
  return reply.dump();
}

}  // namespace

std::string GameApplication::version() const {
  return gameBuild().version;
}

std::optional<std::string> GameApplication::startRecordedGame(std::string_view game) {
  return ::startRecordedGame(game);
}

std::optional<std::string> GameApplication::answer(std::string_view command, std::string_view) const {
  if (command == "songs") return songsReply();
  if (command == "modes") return modesReply();
  if (command == "daily") return dailyReply();
  if (command == "recordings") return recordingsReply();
  if (command == "leaderboard") return online::leaderboardReply();
  return std::nullopt;
}

void GameApplication::onFileDropped(const std::filesystem::path& file) {
  importDroppedFile(file);
}

void GameApplication::onSaveReread() {
  loadSettings();
  loadSongBook();
  navigator::showAnew();
}
