#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/events.h"
#include "engine/core/geometry.h"
#include "engine/core/input_journal.h"
#include "engine/core/trace.h"
#include "engine/store/store.h"

namespace engine {

// A replay file is JSON lines. The first is the header,
//   {"replay":2,"seed":S,"frame":[W,H],"store":{KEY:VALUE,…},"tables":{NAME:[ROW,…]},"epoch":E}
// with the random seed, the physical frame and the stored progress at the start (keys, and
// the rows of the store's tables, each an object of its columns), and the wall clock at
// virtual time 0 in seconds since 1970 ("tables" and "epoch" may be left out); every
// further line is one input command of the driver protocol with the virtual time it came at:
//   {"t":T,"cmd":"step","seconds":S}   {"t":T,"cmd":"tap","x":X,"y":Y}   …
// Only commands that move the game are kept (step, touch, tap, key, background,
// foreground, quit); views such as tree, store and screenshot are left out. The header also
// names the build that made it ("version" and the asset set's digest "assets"), and a
// recording of one game (kept in the save) has "game": {mode, level, song, challenge, seed}
// and starts at that game's start, ending with the frame at which it ended.

/// Which build made a recording: one of another version or asset set may not replay alike.
struct BuildIdentity {
  std::string version;
  std::string assets;  ///< assetDigest of the asset list
};
/// A short digest (16 hex digits, FNV-1a 64) of the asset list's text.
std::string assetDigest(std::string_view assetList);
/// The build an application runs in.
inline BuildIdentity identityOf(const Application& app) {
  return {app.version(), assetDigest(app.assetList())};
}

/// The header line's fields: format, seed, frame, the store's keys and tables, the wall
/// clock at its time 0 and the build.
nlohmann::ordered_json recordingHeader(std::uint32_t seed, Size frame, const Store& store, std::int64_t epoch,
                                       const BuildIdentity& build);
/// A recording as text: the header line, then one line a journal entry.
std::string journalRecording(const nlohmann::ordered_json& header, const InputJournal& journal);

/// Recorded times are multiples of 1/60 s printed to the last digit; this absorbs printing.
constexpr double kReplayTimeTolerance = 1e-6;

/// Writes a session as it is played, one flushed line per command, so that a session that
/// crashes still leaves every command before the crash. Every write is checked: the first
/// one that fails prints one line on stderr naming the file and the reason, and the
/// recording stops there while the session goes on; close() then reports the failure.
class SessionRecorder {
 public:
  /// Creates (truncates) file and writes the header with what the store holds now and the
  /// wall clock at virtual time 0; nullptr with error set when the file cannot be created.
  static std::unique_ptr<SessionRecorder> open(const std::filesystem::path& file, std::uint32_t seed,
                                               Size frame, const Store& store, std::int64_t epoch,
                                               const BuildIdentity& build, std::string& error);
  ~SessionRecorder();

  /// Closes the file; false when it or any earlier write failed.
  bool close();
  /// True once a write has failed.
  bool failed() const { return failed_; }

  /// A driver line that was handled at virtual time t with this reply; refused and
  /// read-only commands are not kept.
  void driverLine(std::string_view line, std::string_view reply, double t);

  /// The same commands from a backend that dispatches them itself (the window).
  void step(double seconds, double t);
  void touch(TouchPhase phase, float x, float y, double t);
  void key(int code, double t);
  void background(double t);
  void foreground(double t);
  void quit(double t);

 private:
  SessionRecorder(std::FILE* file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
  void write(nlohmann::ordered_json command, double t);
  void writeText(const std::string& text);
  void fail(int error);
  std::FILE* file_;
  std::filesystem::path path_;
  bool failed_ = false;
};

/// A replay file read and checked.
struct Replay {
  struct Command {
    int line = 0;      ///< 1-based line in the file
    double t = 0;      ///< virtual time the command came at
    std::string text;  ///< the command as a driver line (without `t`)
  };
  /// 1: made before a play drew from a source of its own (Engine::setOneRandomSource); 2: now.
  int format = 2;
  std::uint32_t seed = 0;
  Size frame{768, 1024};
  std::vector<std::pair<std::string, StoredValue>> store;
  std::map<std::string, TableRows, std::less<>> tables;
  std::optional<std::int64_t> epoch;
  std::optional<BuildIdentity> build;  ///< none in format 1
  /// A recording of one game: its header's "game" object as JSON text; empty for a session.
  std::string game;
  std::vector<Command> commands;
};

/// Reads a replay a line at a time, so that a long one takes no more memory than a short
/// one: first the header, then one command after another. A fault sets error to
/// "line N: what is wrong".
class ReplayReader {
 public:
  explicit ReplayReader(std::istream& in) : in_(in) {}
  /// Reads the header into replay (all but its commands); false on a fault.
  bool readHeader(Replay& replay, std::string& error);
  /// The next command; false at the end of the file, or on a fault (error set then).
  bool next(Replay::Command& command, std::string& error);

 private:
  std::istream& in_;
  std::string text_;
  int line_ = 0;
  double last_ = 0;
};

/// Reads a replay whole; on a fault returns nullopt and sets error to "line N: what is wrong".
std::optional<Replay> parseReplay(std::istream& in, std::string& error);

/// A seed for a recorded session that was not given one.
std::uint32_t freshSeed();

}  // namespace engine
