#include "engine/platform/platform.h"

#include <cstdio>
#include <string>
#include <utility>

#include "engine/audio/audio.h"
#include "engine/host/host.h"
#include "engine/record/replay.h"
#include "engine/store/store.h"

namespace engine {

namespace {

/// Stands in for the store until the engine exists, so that what opening the file logs (a
/// file moved aside, a store in memory) reaches the trace like any other log line.
class LateStore : public Store {
 public:
  void attach(std::unique_ptr<Store> inner) {
    inner_ = std::move(inner);
    inner_->onWrite = [this](std::string_view key, const StoredValue& value) {
      if (onWrite) onWrite(key, value);
    };
    inner_->onSavingChanged = [this](bool saving) {
      if (onSavingChanged) onSavingChanged(saving);
    };
    inner_->onInsert = [this](std::string_view table, const TableRow& row) {
      if (onInsert) onInsert(table, row);
    };
    inner_->onUpdate = [this](std::string_view table, const TableRow& row) {
      if (onUpdate) onUpdate(table, row);
    };
    inner_->onRemove = [this](std::string_view table, std::int64_t rowid) {
      if (onRemove) onRemove(table, rowid);
    };
  }

  bool getBool(std::string_view key) const override { return inner_->getBool(key); }
  int getInt(std::string_view key) const override { return inner_->getInt(key); }
  float getFloat(std::string_view key) const override { return inner_->getFloat(key); }
  void write(std::string_view key, StoredValue value, WriteRule rule) override {
    inner_->write(key, value, rule);
  }
  void flush() override { inner_->flush(); }
  void transaction(const std::function<void()>& writes) override { inner_->transaction(writes); }
  std::vector<std::pair<std::string, StoredValue>> entries() const override { return inner_->entries(); }
  bool saving() const override { return inner_->saving(); }
  std::string problem() const override { return inner_->problem(); }
  std::string setAside() const override { return inner_->setAside(); }
  std::vector<std::string> unsaved() const override { return inner_->unsaved(); }
  std::int64_t insertRow(std::string_view table, TableRow row) override {
    return inner_->insertRow(table, std::move(row));
  }
  bool updateRow(std::string_view table, std::int64_t rowid, const TableRow& cells) override {
    return inner_->updateRow(table, rowid, cells);
  }
  bool removeRow(std::string_view table, std::int64_t rowid) override {
    return inner_->removeRow(table, rowid);
  }
  TableRows rows(std::string_view table) const override { return inner_->rows(table); }
  std::vector<std::string> tables() const override { return inner_->tables(); }
  bool upgrade(const Schema& schema) override { return inner_->upgrade(schema); }

 private:
  std::unique_ptr<Store> inner_;
};

ScreenshotFn& screenshotSlot() {
  static ScreenshotFn fn;
  return fn;
}

}  // namespace

std::unique_ptr<Store> EngineParts::openStore(const Options& options) {
  return engine::openStore(storePath(options));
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
                                     engine.wallClock(), error);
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
