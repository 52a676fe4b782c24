// Power cuts while the game saves. Every SQLite file op goes through a VFS that wraps the
// default one and remembers, for each file, what was written since its last sync; the
// folder's entries count as they stood at the folder's last fsync. At a seeded point of a
// scripted series of game writes the power goes: each file is put back to what it held at
// its last sync (in some rounds with a random part of the unsynced writes landed, as a
// disk may write them in any order), new entries since the folder's last sync are gone and
// removed ones come back. The save is then opened by the store as the next launch would,
// with the plain VFS, and everything the store acknowledged before the cut must be there.
//
// What is assumed of the system: a sync makes a file's content durable and a folder's fsync
// makes the folder's entries durable (a rename included); writes never tear bytes they do
// not cover; the -shm file is of no account after a cut, as SQLite rebuilds it when the
// first connection opens the save.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/game_records.h"
#include "app/song_book.h"
#include "engine/store/store.h"
#include "store_files.h"

namespace fs = std::filesystem;

namespace {

using store_files::readFile;

/// One write or truncation not yet synced.
struct Op {
  bool truncate = false;
  sqlite3_int64 offset = 0;  // the new size, for a truncation
  std::string data;
};

void apply(std::string& content, const Op& op) {
  if (op.truncate) {
    content.resize(static_cast<std::size_t>(op.offset));
    return;
  }
  auto end = static_cast<std::size_t>(op.offset) + op.data.size();
  if (content.size() < end) content.resize(end);
  content.replace(static_cast<std::size_t>(op.offset), op.data.size(), op.data);
}

/// A file of the folder, from the first time it was seen.
struct Image {
  std::string durable;  // as of its last sync
  std::vector<Op> unsynced;
};

/// The disk as a power cut would leave it.
class PowerModel {
 public:
  PowerModel(fs::path folder, long cutAt, double keepChance, unsigned seed)
      : folder_(std::move(folder)), cutAt_(cutAt), keepChance_(keepChance), rng_(seed) {
    struct stat st {};
    ::stat(folder_.c_str(), &st);
    folderIno_ = st.st_ino;
    folderDev_ = st.st_dev;
    folderSynced();
  }

  bool watches(const char* path) const { return path && fs::path(path).parent_path() == folder_; }
  bool cut() const { return afterCut_.has_value(); }
  long events() const { return events_; }
  /// Files synced so far.
  long syncs() const { return syncs_; }

  /// Counts one write or sync; false when the power went at it (it does not happen).
  bool event() {
    if (cut()) return false;
    if (++events_ == cutAt_) {
      powerCut();
      return false;
    }
    return true;
  }

  /// The file at path, as first seen now when it is new to the model.
  int imageOf(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return -1;
    auto it = live_.find({st.st_dev, st.st_ino});
    if (it != live_.end()) return it->second;
    int id = static_cast<int>(images_.size());
    images_.push_back({readFile(path), {}});
    live_[{st.st_dev, st.st_ino}] = id;
    return id;
  }
  /// The file at path is about to go; its number may be given to another file.
  void forget(const char* path) {
    struct stat st {};
    if (::stat(path, &st) == 0) live_.erase({st.st_dev, st.st_ino});
  }

  void written(int id, Op op) { images_[id].unsynced.push_back(std::move(op)); }
  void synced(int id) {
    ++syncs_;
    Image& image = images_[id];
    for (const Op& op : image.unsynced) apply(image.durable, op);
    image.unsynced.clear();
  }

  bool isFolder(int fd) const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == folderIno_ && st.st_dev == folderDev_;
  }
  /// The folder's entries as they stand now are durable.
  void folderSynced() {
    std::map<std::string, int> names;
    // Files live in the model by inode: one made outside SQLite (the side file a new save
    // is made in) is taken as it stands.
    std::set<std::pair<dev_t, ino_t>> present;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      std::string name = entry.path().filename().string();
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) != 0) continue;
      present.insert({st.st_dev, st.st_ino});
      if (name.ends_with("-shm")) continue;
      names[name] = imageOf(entry.path().c_str());
    }
    std::erase_if(live_, [&](const auto& e) { return !present.count(e.first); });
    durableNames_ = std::move(names);
  }

  /// The power goes now: what the disk holds is fixed.
  void powerCut() {
    std::map<std::string, std::string> files;
    std::bernoulli_distribution lands(keepChance_);
    for (const auto& [name, id] : durableNames_) {
      std::string content = images_[id].durable;
      for (const Op& op : images_[id].unsynced)
        if (keepChance_ > 0 && lands(rng_)) apply(content, op);
      files[name] = std::move(content);
    }
    afterCut_ = std::move(files);
  }

  /// Puts the folder as the cut left it (at the end, when the power never went).
  void restore() {
    if (!cut()) powerCut();
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    for (const auto& [name, content] : *afterCut_) std::ofstream(folder_ / name, std::ios::binary) << content;
  }

 private:
  fs::path folder_;
  ino_t folderIno_ = 0;
  dev_t folderDev_ = 0;
  long cutAt_;
  double keepChance_;
  std::mt19937 rng_;
  long events_ = 0;
  long syncs_ = 0;
  std::vector<Image> images_;
  std::map<std::pair<dev_t, ino_t>, int> live_;
  std::map<std::string, int> durableNames_;
  std::optional<std::map<std::string, std::string>> afterCut_;
};

PowerModel* model = nullptr;  // the one in use, seen by the VFS and the sync hooks

// The VFS: the default one underneath, each file's ops told to the model.

sqlite3_vfs* base = nullptr;

struct WatchedFile {
  sqlite3_file file;
  int image;  // -1: a file outside the folder
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(WatchedFile) % 8 == 0);

WatchedFile* watched(sqlite3_file* f) {
  return reinterpret_cast<WatchedFile*>(f);
}
sqlite3_file* real(sqlite3_file* f) {
  return watched(f)->real();
}
bool counts(sqlite3_file* f) {
  return model && watched(f)->image >= 0;
}

int wClose(sqlite3_file* f) {
  return real(f)->pMethods->xClose(real(f));
}
int wRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
  return real(f)->pMethods->xRead(real(f), buf, n, at);
}
int wWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  if (counts(f)) {
    if (!model->event()) return SQLITE_IOERR_WRITE;
    model->written(watched(f)->image, {false, at, std::string(static_cast<const char*>(buf), n)});
  }
  return real(f)->pMethods->xWrite(real(f), buf, n, at);
}
int wTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (counts(f)) {
    if (!model->event()) return SQLITE_IOERR_TRUNCATE;
    model->written(watched(f)->image, {true, size, {}});
  }
  return real(f)->pMethods->xTruncate(real(f), size);
}
int wSync(sqlite3_file* f, int flags) {
  if (counts(f)) {
    if (!model->event()) return SQLITE_IOERR_FSYNC;
    // The file's own sync comes before the folder's that the default VFS may do after it.
    model->synced(watched(f)->image);
  }
  return real(f)->pMethods->xSync(real(f), flags);
}
int wFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int wLock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xLock(real(f), level);
}
int wUnlock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xUnlock(real(f), level);
}
int wCheckReservedLock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int wFileControl(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int wSectorSize(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}
int wDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int wShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int wShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void wShmBarrier(sqlite3_file* f) {
  real(f)->pMethods->xShmBarrier(real(f));
}
int wShmUnmap(sqlite3_file* f, int deleteFlag) {
  return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int wFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), at, n, out);
}
int wUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), at, p);
}

const sqlite3_io_methods kWatchedMethods = {
    3,
    wClose,
    wRead,
    wWrite,
    wTruncate,
    wSync,
    wFileSize,
    wLock,
    wUnlock,
    wCheckReservedLock,
    wFileControl,
    wSectorSize,
    wDeviceCharacteristics,
    wShmMap,
    wShmLock,
    wShmBarrier,
    wShmUnmap,
    wFetch,
    wUnfetch,
};

int wOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  WatchedFile* w = watched(f);
  w->file.pMethods = nullptr;
  w->image = -1;
  bool watch = model && model->watches(name);
  // A file number the model knew may be given to this new file.
  if (watch) model->imageOf(name);
  int rc = base->xOpen(base, name, w->real(), flags, outFlags);
  if (rc != SQLITE_OK) return rc;
  if (watch) w->image = model->imageOf(name);
  w->file.pMethods = &kWatchedMethods;
  return SQLITE_OK;
}

int wDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (model && model->watches(name)) {
    if (model->cut()) return SQLITE_IOERR_DELETE;
    model->forget(name);
  }
  return base->xDelete(base, name, syncDir);
}

sqlite3_vfs shim;

/// Puts the watching VFS in front for the model's run, and the plain one back after it.
class Watching {
 public:
  explicit Watching(PowerModel& m) {
    base = sqlite3_vfs_find("unix");
    shim = *base;
    shim.zName = "power-cut";
    shim.szOsFile = static_cast<int>(sizeof(WatchedFile)) + base->szOsFile;
    shim.xOpen = wOpen;
    shim.xDelete = wDelete;
    shim.pNext = nullptr;
    model = &m;
    sqlite3_vfs_register(&shim, 1);
  }
  ~Watching() {
    sqlite3_vfs_unregister(&shim);
    sqlite3_vfs_register(base, 1);
    model = nullptr;
  }
};

/// Takes the folder syncs the store and SQLite do on their own (no VFS op shows them) to the
/// model. While a model runs no sync reaches the disk: the model says what survives.
int syncHook(int fd, const char* name) {
  if (model) {
    if (model->isFolder(fd) && model->event()) model->folderSynced();
    return 0;
  }
  using Sync = int (*)(int);
  static std::map<std::string, Sync> next;
  auto& fn = next[name];
  if (!fn) fn = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, name));
  return fn(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  return syncHook(fd, "fsync");
}
extern "C" int fdatasync(int fd) {
  return syncHook(fd, "fdatasync");
}

namespace {

// The game's writes, scripted.

enum class Step { Marker, Record, Game, Unlock, Song };

/// What the store acknowledged (its flush returned with nothing unsaved) before the cut.
struct Acknowledged {
  int steps = 0;
  int landed = 0;  // the steps acknowledged
  bool opened = false;
  bool seeded = false;           // the first launch's values
  int record = 0;                // the best record
  std::set<std::int64_t> games;  // by score, each one of its own
  std::set<std::string> unlocks;
  int marker = 0;               // the last level marker
  int markerBeforeDurable = 0;  // the last marker acknowledged before the last record, game or new unlock
  std::vector<int> markersWritten;
  std::map<std::string, std::int64_t> songs;  // by title, the id each import was told
  std::string songFault;                      // an import told another id for a song it had
};

constexpr const char* kRecord = "ZenHighScore4";
constexpr const char* kMarker = "zeninter";
const char* const kUnlocks[] = {"colorSeqlevel", "twinslevel"};

engine::TableRow gameRow(std::int64_t score) {
  return {{"mode", std::string("zen")},
          {"level", std::int64_t{4}},
          {"score", score},
          {"ended_at", std::int64_t{1'700'000'000} + score},
          {"outcome", std::string("won")}};
}

constexpr int kSongTitles = 3;

/// The notes of song k as the songs table keeps them: long enough to span pages of the file.
std::string songNotes(int k) {
  std::string notes;
  for (int i = 0; i < 1500; ++i) notes += (i ? " " : "") + std::to_string(55 + (i * 7 + k) % 30);
  return notes;
}

engine::TableRow songRow(int k) {
  return {{"title", "Song " + std::to_string(k)},
          {"origin", std::string("a test")},
          {"kind", std::string("mid")},
          {"notes", songNotes(k)}};
}

/// A launch on a new save, then steps of the game's kinds in a seeded order.
Acknowledged play(const fs::path& file, unsigned seed, const PowerModel& power) {
  Acknowledged ack;
  std::mt19937 rng(seed);
  auto store = engine::openStore(file);
  auto landed = [&] { return !power.cut() && store->unsaved().empty(); };
  ack.opened = !power.cut();
  store->upgrade(progressSchema());
  store->transaction([&] {
    store->write("IsAppInstallFirstTime", true, engine::WriteRule::IfHigher);
    store->write(kRecord, 0, engine::WriteRule::IfMissing);
    store->write(kMarker, 1, engine::WriteRule::IfMissing);
  });
  ack.seeded = landed();
  int record = 0, marker = 1;
  std::int64_t score = 0;
  int steps = 6 + static_cast<int>(rng() % 14);
  for (int i = 0; i < steps && !power.cut(); ++i) {
    auto step = static_cast<Step>(rng() % 5);
    bool durable = step != Step::Marker;
    switch (step) {
      case Step::Marker:
        store->setInt(kMarker, ++marker);
        store->flush();
        ack.markersWritten.push_back(marker);
        if (landed()) ack.marker = marker;
        break;
      case Step::Record:
        store->write(kRecord, ++record, engine::WriteRule::IfHigher);
        store->flush();
        if (landed()) ack.record = record;
        break;
      case Step::Game: {
        ++score;
        ++record;
        // As the game does: the row at the first pop, as a game left, without a sync; its
        // end with the record it sets.
        engine::TableRow inPlay = gameRow(score);
        inPlay["outcome"] = std::string("left");
        std::int64_t rowid = store->insertRow("games", inPlay, engine::RowLasting::Crash);
        store->flush();
        store->transaction([&] {
          store->write(kRecord, record, engine::WriteRule::IfHigher);
          store->updateRow("games", rowid, {{"outcome", std::string("won")}});
        });
        if (landed()) {
          ack.record = record;
          ack.games.insert(score);
        }
        break;
      }
      case Step::Unlock: {
        const char* key = kUnlocks[rng() % 2];
        // A flag already on writes nothing, and a flush with nothing to write syncs nothing.
        durable = !store->getBool(key);
        store->write(key, true, engine::WriteRule::IfHigher);
        store->flush();
        if (landed()) ack.unlocks.insert(key);
        break;
      }
      case Step::Song: {
        // An import: the song added once, or found where it was added before.
        int k = static_cast<int>(rng() % kSongTitles);
        std::string title = "Song " + std::to_string(k);
        engine::RowOnce once =
            store->addRowOnce(kSongsTable, songRow(k), {"title", "notes"}, INT32_MAX - kOwnCode);
        durable = once.added;
        if (!landed() || once.rowid == 0) break;
        auto told = ack.songs.find(title);
        if (told != ack.songs.end() && (once.added || told->second != once.rowid))
          ack.songFault = title + " was own:" + std::to_string(told->second) +
                          ", then own:" + std::to_string(once.rowid) + (once.added ? " added again" : "");
        ack.songs.emplace(title, once.rowid);
        break;
      }
    }
    ++ack.steps;
    if (landed()) ack.landed++;
    if (durable && landed()) ack.markerBeforeDurable = ack.marker;
  }
  return ack;
}

std::string integrity(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string verdict = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return verdict;
}

class PowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    // A memory-backed folder where there is one: the rounds make many small files.
    fs::path root = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0
                        ? fs::path("/dev/shm")
                        : fs::temp_directory_path();
    std::string tmpl = (root / "tunepop-power-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  /// One round: the script once to count its writes and syncs, then again with the power
  /// going at a seeded one of them (or after the last); then the next launch's view.
  void round(unsigned seed) {
    std::mt19937 rng(seed);
    long events;
    {
      fs::path folder = dir / "count";
      fs::create_directories(folder);
      PowerModel power(folder, -1, 0, seed);
      Watching watching(power);
      Acknowledged all = play(folder / "progress.db", seed, power);
      // Without a cut every step lands, or the rounds would check nothing.
      ASSERT_EQ(all.landed, all.steps) << "seed " << seed;
      events = power.events();
      fs::remove_all(folder);
    }
    long cutAt = std::uniform_int_distribution<long>(1, events + 1)(rng);
    double keepChance = rng() % 2 ? 0.0 : std::uniform_real_distribution<double>(0.1, 0.9)(rng);
    fs::path folder = dir / "save";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::path file = folder / "progress.db";
    Acknowledged ack;
    {
      PowerModel power(folder, cutAt, keepChance, seed);
      {
        Watching watching(power);
        ack = play(file, seed, power);
      }
      power.restore();
    }
    std::string where = "seed " + std::to_string(seed) + ", power cut at " + std::to_string(cutAt) + " of " +
                        std::to_string(events) + ", unsynced writes kept " + std::to_string(keepChance);
    if (ack.opened) {
      ASSERT_TRUE(fs::exists(file)) << "the new save is gone; " << where;
    }
    if (!fs::exists(file)) return;
    EXPECT_EQ(integrity(file), "ok") << where;
    auto store = engine::openStore(file);
    EXPECT_TRUE(!ack.seeded || store->getBool("IsAppInstallFirstTime")) << where;
    EXPECT_GE(store->getInt(kRecord), ack.record) << where;
    for (const std::string& key : ack.unlocks) EXPECT_TRUE(store->getBool(key)) << key << "; " << where;
    std::set<std::int64_t> games;
    for (const engine::TableRow& row : store->rows("games"))
      if (auto it = row.find("score"); it != row.end()) games.insert(std::get<std::int64_t>(it->second));
    for (std::int64_t score : ack.games) EXPECT_TRUE(games.count(score)) << "game " << score << "; " << where;
    for (const engine::TableRow& row : store->rows("games")) {
      // A game acknowledged has its end with it.
      auto score = std::get<std::int64_t>(row.at("score"));
      if (ack.games.count(score)) {
        EXPECT_EQ(std::get<std::string>(row.at("outcome")), "won") << score << "; " << where;
      }
    }
    // Every song an import was told of is there, whole, under the id it was told; none twice.
    EXPECT_EQ(ack.songFault, "") << where;
    std::map<std::string, int> titles;
    for (const engine::TableRow& row : store->rows(kSongsTable)) {
      const auto* title = std::get_if<std::string>(&row.at("title"));
      const auto* notes = std::get_if<std::string>(&row.at("notes"));
      ASSERT_TRUE(title && notes) << where;
      EXPECT_EQ(++titles[*title], 1) << *title << " twice; " << where;
      EXPECT_EQ(*notes, songNotes(std::stoi(title->substr(5)))) << *title << " is not whole; " << where;
      auto told = ack.songs.find(*title);
      if (told != ack.songs.end()) {
        EXPECT_EQ(std::get<std::int64_t>(row.at("rowid")), told->second) << *title << "; " << where;
      }
    }
    for (const auto& [title, id] : ack.songs) EXPECT_EQ(titles[title], 1) << title << "; " << where;
    // A commit made durable makes the ones before it durable too: the log is in order.
    int marker = store->getInt(kMarker);
    EXPECT_GE(marker, ack.markerBeforeDurable) << where;
    EXPECT_TRUE(marker <= 1 || std::count(ack.markersWritten.begin(), ack.markersWritten.end(), marker))
        << marker << "; " << where;
    store.reset();
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << where;
  }

  fs::path dir;
};

// A game's row in play is written at every pop: like a level marker, it syncs nothing; the
// game's end does, and with it every write before.
TEST(RowLasting, ARowInPlaySyncsNothingAndItsEndSyncs) {
  fs::path folder = fs::temp_directory_path() / ("tunepop-lasting-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    PowerModel power(folder, -1, 0, 1);
    Watching watching(power);
    auto store = engine::openStore(folder / "progress.db");
    store->upgrade(progressSchema());
    store->setInt(kMarker, 1);
    store->flush();
    struct Step {
      const char* what;
      std::function<void()> write;
      bool syncs;
    };
    std::int64_t rowid = 0;
    engine::TableRow inPlay = gameRow(1);
    inPlay["outcome"] = std::string("left");
    const Step steps[] = {
        {"a marker", [&] { store->setInt(kMarker, 2); }, false},
        {"the row added in play",
         [&] { rowid = store->insertRow("games", inPlay, engine::RowLasting::Crash); }, false},
        {"its score at a pop",
         [&] {
           store->updateRow("games", rowid, {{"score", std::int64_t{2}}}, engine::RowLasting::Crash);
         },
         false},
        {"a pop with its marker",
         [&] {
           store->setInt(kMarker, 3);
           store->updateRow("games", rowid, {{"score", std::int64_t{3}}}, engine::RowLasting::Crash);
         },
         false},
        {"its end",
         [&] {
           store->updateRow("games", rowid, {{"outcome", std::string("won")}});
         },
         true},
        {"a game ended at once", [&] { store->insertRow("games", gameRow(9)); }, true},
    };
    for (const Step& step : steps) {
      long before = power.syncs();
      step.write();
      store->flush();
      EXPECT_TRUE(store->unsaved().empty()) << step.what;
      EXPECT_EQ(power.syncs() > before, step.syncs) << step.what;
    }
  }
  fs::remove_all(folder);
}

// Seeded rounds, each cut at another point: in the new save's making, the schema's step,
// the first launch's seeds, records, games, unlocks, songs imported (once each) and the
// plain level markers between.
TEST_F(PowerLoss, EveryAcknowledgedWriteThatMattersSurvivesACut) {
  for (unsigned seed = 1; seed <= 300 && !HasFailure(); ++seed) round(seed);
}

}  // namespace
