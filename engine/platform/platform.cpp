#include "engine/platform/platform.h"

#include <cstdio>
#include <string>
#include <utility>

#include "engine/audio/audio.h"
#include "engine/host/host.h"
#include "engine/net/http.h"
#include "engine/record/replay.h"
#include "engine/store/forwarding_store.h"
#include "engine/store/store.h"

namespace engine {

namespace {

/// Stands in for the store until the engine exists, so that what opening the file logs (a
/// file moved aside, a store in memory) reaches the trace like any other log line.
using LateStore = ForwardingStore;

ScreenshotFn& screenshotSlot() {
  static ScreenshotFn fn;
  return fn;
}

}  // namespace

std::unique_ptr<Store> EngineParts::openStore(const Options& options) {
  return engine::openStore(storePath(options));
}

std::unique_ptr<HttpClient> EngineParts::http() {
  return makeHttpClient(HttpWait::worker);
}

std::unique_ptr<Engine> buildEngine(EngineParts& parts, const Options& options) {
  Engine::Parts made;
  made.views = parts.views();
  auto lateStore = std::make_unique<LateStore>();
  LateStore* late = lateStore.get();
  made.store = std::move(lateStore);
  made.audio = parts.audio();
  made.host = parts.host();
  made.assetPaths = parts.assetPaths();
  if (options.seed) {
    made.seed = *options.seed;
    made.seeded = true;
  }
  made.wallClock = parts.wallClock();
  made.date = options.date;
  made.http = parts.http();
  made.serverUrl = parts.serverUrl(options);
  made.serverIsFound = parts.serverIsFound();
  auto engine = std::make_unique<Engine>(std::move(made));
  parts.engineMade(*engine);
  late->attach(parts.openStore(options));
  return engine;
}

void Platform::launchApplication(Engine& engine, Application& app, const std::string& viewName) {
  engine.resources().setAssetList(app.assetList());
  engine.resources().reportUnusableAssets();
  app.onLaunchFinished();
  if (!engine.director().view()) engine.director().setView(engine.views().createView(viewName));
}

int runGame(Platform& platform, Application& app, const Options& given) {
  Options options = given;
  // A recorded session needs a known seed to be played back.
  if (!options.recordFile.empty() && !options.seed) options.seed = freshSeed();
  if (std::optional<int> refused = platform.open(app, options)) return *refused;
  Engine& engine = platform.start(options);
  std::unique_ptr<SessionRecorder> recorder;
  if (!options.recordFile.empty()) {
    std::string error;
    recorder = SessionRecorder::open(options.recordFile, *options.seed, platform.frameSize(), engine.store(),
                                     engine.wallClock(), identityOf(app), error);
    if (!recorder) {
      std::fprintf(stderr, "tunepop: %s\n", error.c_str());
      platform.stop();
      return platform.exitStatus({1, true, true});
    }
  }
  platform.launch(engine, app);
  Platform::RunEnd end;
  end.status = platform.run(engine, app, recorder.get());
  // The recording already said why it stopped; the run still reports that it is not whole.
  if (recorder && !recorder->close()) end.recorded = false;
  end.flushed = flushBeforeExit(engine.store(), "tunepop");
  platform.stop();
  return platform.exitStatus(end);
}

const ScreenshotFn& screenshotRenderer() {
  return screenshotSlot();
}

void setScreenshotRenderer(ScreenshotFn fn) {
  screenshotSlot() = std::move(fn);
}

}  // namespace engine
