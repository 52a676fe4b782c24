/*
 * Writes game sessions as text with one JSON object a line, a header first and timed commands
 * after it, and reads such text back, checking it on the way. SessionRecorder writes while the
 * session runs; journalRecording builds the same form in memory. ReplayReader goes the other way:
 * readHeader must run before next, since both advance one stream and share its line count. The
 * shape table ties the two sides together, naming the commands and fields the reader accepts and
 * driverLine copies. Faults travel as phrases, an empty string meaning none.
 */
#include "engine/record/replay.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "engine/core/engine.h"
#include "engine/record/json_lines.h"
#include "engine/record/run_json.h"

namespace engine {
namespace {

using Json = nlohmann::ordered_json;

// Format 2: every part of the game that seeds a source of its own at its start (a play)
// does so by one draw of the program's source. Format 1 knew no such sources: a replay of it
// draws everything from the program's source, as it was played.
constexpr int kFormat = 2;
constexpr int kOldestFormat = 1;
// In seconds. The fault text in commandFault spells out 3600, so the two must change together.
constexpr double kLongestStep = 3600;

// The reader compares against these same names, so renaming one would make recordings that hold
// the old name unreadable. The last return covers a value outside the enumerators.
const char* phaseName(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::Began:
      return "began";
    case TouchPhase::Moved:
      return "moved";
    case TouchPhase::Ended:
      return "ended";
    case TouchPhase::Cancelled:
      return "cancelled";
  }
  return "cancelled";
}

/// The fields each recorded command carries besides `t` and `cmd`.
struct Shape {
  const char* cmd;
  std::vector<const char*> fields;
};
const std::vector<Shape>& shapes() {
  // Built once and kept until the program ends, so the pointers shapeOf returns stay valid between
  // calls.
  static const std::vector<Shape> kShapes = {
      {"step", {"seconds"}}, {"touch", {"phase", "x", "y"}},
      {"tap", {"x", "y"}},   {"key", {"code"}},
      {"background", {}},    {"foreground", {}},
      {"quit", {}},
  };
  return kShapes;
}
const Shape* shapeOf(std::string_view cmd) {
  for (const Shape& s : shapes())
    if (cmd == s.cmd) return &s;
  return nullptr;
}

/// Why a finite number field is unusable, or empty.
std::string finiteField(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) return std::string("missing field '") + name + "'";
  // The type is tested first because get<double>() throws on text or an object.
  if (!it->is_number() || !std::isfinite(it->get<double>()))
    return std::string("field '") + name + "' must be a finite number";
  return {};
}

/// Why a command object cannot be replayed, or empty.
std::string commandFault(const Json& j) {
  auto cmdIt = j.find("cmd");
  if (cmdIt == j.end()) return "missing field 'cmd'";
  if (!cmdIt->is_string()) return "field 'cmd' must be a string";
  const std::string& cmd = cmdIt->get_ref<const std::string&>();
  const Shape* shape = shapeOf(cmd);
  if (!shape) return "'" + cmd + "' is not a command a replay can hold";
  // Unknown fields are refused rather than ignored, so a misspelt name is reported: a `key`
  // command with an `x` fails here even when its `code` is good.
  for (const auto& [key, value] : j.items()) {
    if (key == "t" || key == "cmd") continue;
    bool known = false;
    for (const char* f : shape->fields) known = known || key == f;
    if (!known) return "unknown field '" + key + "' for '" + cmd + "'";
  }
  if (cmd == "step") {
    if (std::string why = finiteField(j, "seconds"); !why.empty()) return why;
    double s = j["seconds"].get<double>();
    if (s < 0 || s > kLongestStep) return "field 'seconds' must be from 0 to 3600";
  } else if (cmd == "touch" || cmd == "tap") {
    for (const char* f : {"x", "y"})
      if (std::string why = finiteField(j, f); !why.empty()) return why;
    if (cmd == "touch") {
      auto it = j.find("phase");
      if (it == j.end()) return "missing field 'phase'";
      bool known = false;
      for (TouchPhase p : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled})
        known = known || (it->is_string() && *it == phaseName(p));
      if (!known) return "field 'phase' must be began, moved, ended or cancelled";
    }
  } else if (cmd == "key") {
    auto it = j.find("code");
    if (it == j.end()) return "missing field 'code'";
    if (!it->is_number_integer()) return "field 'code' must be a whole number";
    // The parser holds non-negative integers as unsigned and negative ones as signed, so each kind
    // is compared in its own type. Read as signed, 18446744073709551615 would turn into -1 and
    // pass.
    bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<int>::max()
                                            : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                                  it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!inRange) return "field 'code' is out of range";
  }
  // Commands without fields of their own, such as `quit`, get here once the unknown-field loop has
  // passed.
  return {};
}

// Fills `out` as it goes, so after a fault it holds whatever came before the bad field and must be
// dropped, as parseReplay does. Only `replay` and `seed` are required; a missing optional field
// leaves its member of `out` untouched.
std::string headerFault(const Json& j, Replay& out) {
  if (!j.is_object() || !j.contains("replay"))
    return "the first line must be the replay header {\"replay\":2,\"seed\":…,\"frame\":[W,H],\"store\":{…}}";
  // The unsigned test turns away -1, 1.5 and text before the range is compared. The bounds are
  // also written out in the message, which has to follow a change of kFormat.
  if (!j["replay"].is_number_unsigned() || j["replay"] < kOldestFormat || j["replay"] > kFormat)
    return "replay format " + j["replay"].dump() + " is not one this build reads (1 to 2)";
  out.format = j["replay"].get<int>();
  for (const auto& [key, value] : j.items())
    if (key != "replay" && key != "seed" && key != "frame" && key != "store" && key != "tables" &&
        key != "epoch" && key != "version" && key != "assets" && key != "game")
      return "unknown header field '" + key + "'";
  // The two fields are only accepted as a pair, the way recordingHeader writes them.
  if (j.contains("version") || j.contains("assets")) {
    for (const char* field : {"version", "assets"})
      if (!j.contains(field) || !j[field].is_string())
        return std::string("'") + field + "' must be text, beside the other of 'version' and 'assets'";
    out.build = BuildIdentity{j["version"].get<std::string>(), j["assets"].get<std::string>()};
  }
  if (auto game = j.find("game"); game != j.end()) {
    if (!game->is_object()) return "'game' must be an object of the game's mode, level, song and challenge";
    // Kept as JSON text; what is inside the object is not checked here.
    out.game = game->dump();
  }
  auto seed = j.find("seed");
  if (seed == j.end()) return "the header has no 'seed'";
  // The limit is tested on 64 bits before narrowing: 4294967296 is refused here, where a plain
  // cast would make it 0.
  if (!seed->is_number_unsigned() || seed->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return "'seed' must be a whole number from 0 to 4294967295";
  out.seed = seed->get<std::uint32_t>();
  if (auto frame = j.find("frame"); frame != j.end()) {
    // Same bounds as --frame.
    if (!frame->is_array() || frame->size() != 2 || !(*frame)[0].is_number_unsigned() ||
        !(*frame)[1].is_number_unsigned() || (*frame)[0] < 1 || (*frame)[1] < 1 || (*frame)[0] > 16384 ||
        (*frame)[1] > 16384)
      return "'frame' must be [width, height] in whole pixels from 1 to 16384";
    out.frame = Size((*frame)[0].get<float>(), (*frame)[1].get<float>());
  }
  if (auto store = j.find("store"); store != j.end()) {
    if (!store->is_object()) return "'store' must be an object of keys and values";
    // The way a number is written picks the stored type: 1 becomes an int, 1.0 a float. The file's
    // order of keys is kept.
    for (const auto& [key, value] : store->items()) {
      if (value.is_boolean()) {
        out.store.emplace_back(key, value.get<bool>());
      } else if (value.is_number_integer()) {
        if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::numeric_limits<int>::max()
                                       : value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
                                             value.get<std::int64_t>() > std::numeric_limits<int>::max())
          return "stored value of '" + key + "' is out of the range of a whole number";
        out.store.emplace_back(key, value.get<int>());
      } else if (value.is_number_float()) {
        out.store.emplace_back(key, value.get<float>());
      } else {
        return "stored value of '" + key + "' must be a bool or a number";
      }
    }
  }
  if (auto epoch = j.find("epoch"); epoch != j.end()) {
    if (!epoch->is_number_integer()) return "'epoch' must be a whole number of seconds";
    // An unsigned value past the signed 64-bit maximum would come out negative in the conversion
    // below.
    if (epoch->is_number_unsigned() && epoch->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
      return "'epoch' is out of range";
    out.epoch = epoch->get<std::int64_t>();
  }
  if (auto tables = j.find("tables"); tables != j.end()) {
    if (!tables->is_object()) return "'tables' must be an object of tables";
    for (const auto& [name, rows] : tables->items()) {
      if (!rows.is_array()) return "table '" + name + "' must be an array of rows";
      // Made before the rows are read, so a table with an empty array still gets its entry.
      TableRows& into = out.tables[name];
      for (const Json& row : rows) {
        if (!row.is_object()) return "a row of table '" + name + "' must be an object";
        TableRow cells;
        for (const auto& [column, value] : row.items()) {
          if (value.is_null()) {
            cells[column] = std::monostate{};
          } else if (value.is_number_integer()) {
            if (value.is_number_unsigned() &&
                value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
              return "column '" + column + "' of table '" + name + "' is out of range";
            cells[column] = value.get<std::int64_t>();
          } else if (value.is_number()) {
            // Only fractional numbers arrive here. is_number() is also true for integers, so the
            // integer branch has to come first or large ids would lose digits as doubles.
            cells[column] = value.get<double>();
          } else if (value.is_string()) {
            cells[column] = value.get<std::string>();
          } else {
            return "column '" + column + "' of table '" + name + "' must be null, a number or text";
          }
        }
        into.push_back(std::move(cells));
      }
    }
  }
  return {};
}

}  // namespace

// A 64-bit FNV-1a hash as 16 hex digits. Each byte is mixed in by xor and then a multiplication
// that wraps at 64 bits, so the order of the bytes matters. Changing any of this changes the
// digest of the same list, and headers already written would no longer match it.
std::string assetDigest(std::string_view assetList) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Unsigned, because a negative char would be sign-extended and flip the upper bits of the hash
  // too.
  for (unsigned char c : assetList) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Sixteen digits, padded with zeros, and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

Json recordingHeader(std::uint32_t seed, Size frame, const Store& stored, std::int64_t epoch,
                     const BuildIdentity& build) {
  Json header;
  header["replay"] = kFormat;
  // An application that names no version (a test's) makes recordings no build is held to.
  if (!build.version.empty()) {
    header["version"] = build.version;
    header["assets"] = build.assets;
  }
  header["seed"] = seed;
  // Cut to whole pixels, since headerFault takes nothing else.
  header["frame"] = {static_cast<int>(frame.width), static_cast<int>(frame.height)};
  header["store"] = storeKeysJson(stored);
  header["tables"] = tablesJson(stored);
  header["epoch"] = epoch;
  return header;
}

// Gives the journal the same line form SessionRecorder writes, so ReplayReader can read either.
// The journal's kinds include no quit, so this text ends with the last input.
std::string journalRecording(const Json& header, const InputJournal& journal) {
  // An indent of -1 keeps each object on a single line, which the format depends on. Malformed
  // UTF-8 is replaced instead of making dump throw.
  auto line = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; };
  std::string text = line(header);
  for (const InputJournal::Entry& e : journal.entries()) {
    Json command;
    command["t"] = e.t;
    switch (e.kind) {
      case InputJournal::Kind::Step:
        command["cmd"] = "step";
        command["seconds"] = e.seconds;
        break;
      case InputJournal::Kind::Touch:
        command["cmd"] = "touch";
        command["phase"] = phaseName(e.phase);
        command["x"] = shortestDecimal(e.at.x);
        command["y"] = shortestDecimal(e.at.y);
        break;
      case InputJournal::Kind::Key:
        command["cmd"] = "key";
        command["code"] = e.code;
        break;
      case InputJournal::Kind::Background:
        command["cmd"] = "background";
        break;
      case InputJournal::Kind::Foreground:
        command["cmd"] = "foreground";
        break;
    }
    text += line(command);
  }
  return text;
}

// Opening with "w" empties a file that already exists. Null with `error` set means only that the
// file could not be opened; if writing the header fails, a recorder still comes back and its
// close() returns false, which runGame turns into a run not fully recorded.
std::unique_ptr<SessionRecorder> SessionRecorder::open(const std::filesystem::path& file, std::uint32_t seed,
                                                       Size frame, const Store& stored, std::int64_t epoch,
                                                       const BuildIdentity& build, std::string& error) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (!f) {
    error = "cannot write the replay file '" + file.string() + "' (" + std::strerror(errno) + ")";
    return nullptr;
  }
  // From here the recorder owns the handle and closes it on every way out.
  std::unique_ptr<SessionRecorder> recorder(new SessionRecorder(f, file));
  Json header = recordingHeader(seed, frame, stored, epoch, build);
  recorder->writeText(header.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  return recorder;
}

SessionRecorder::~SessionRecorder() {
  close();
}

// May be called more than once: runGame calls it for the result and the destructor calls it again,
// when file_ is already null and only the earlier outcome is returned.
bool SessionRecorder::close() {
  if (file_) {
    int closed = std::fclose(file_);
    // Saved at once, before another library call can overwrite errno.
    int error = errno;
    file_ = nullptr;
    if (closed != 0 && !failed_) fail(error);
  }
  return !failed_;
}

void SessionRecorder::writeText(const std::string& text) {
  // After the first failure later lines are dropped silently, so the message in fail() is printed
  // once and the file gets no further lines after a gap.
  if (failed_ || !file_) return;
  // One flushed line at a time: a session that crashes keeps what led to the crash.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) fail(errno);
}

void SessionRecorder::fail(int error) {
  failed_ = true;
  // A failure that left errno at 0 is reported as an input/output error instead of as success.
  std::fprintf(stderr, "tunepop: cannot write the replay file '%s' (%s); the session goes on unrecorded\n",
               path_.c_str(), std::strerror(error ? error : EIO));
}

// The JSON type keeps insertion order, so copying the command in after `t` puts the time first on
// the line: {"t":1.5,"cmd":"key","code":13}.
void SessionRecorder::write(Json command, double t) {
  Json line;
  line["t"] = t;
  for (auto& [key, value] : command.items()) line[key] = std::move(value);
  writeText(line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

// Records a driver command only when its reply says it succeeded and a replay can hold it;
// everything else is skipped without a message.
void SessionRecorder::driverLine(std::string_view line, std::string_view reply, double t) {
  if (!reply.starts_with("{\"ok\":true")) return;
  Json request = Json::parse(line.begin(), line.end(), nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) return;
  const Shape* shape = shapeOf(request["cmd"].get<std::string>());
  if (!shape) return;
  Json command;
  command["cmd"] = shape->cmd;
  // Copying by the shape leaves out extra fields the reader would refuse:
  // {"cmd":"tap","x":1,"y":2,"id":7} is recorded without `id`.
  for (const char* f : shape->fields)
    if (request.contains(f)) command[f] = request[f];
  write(std::move(command), t);
}

void SessionRecorder::step(double seconds, double t) {
  // Each inner pair starts with a string, so the JSON library builds an object from these braces,
  // not an array.
  write({{"cmd", "step"}, {"seconds", seconds}}, t);
}
void SessionRecorder::touch(TouchPhase phase, float x, float y, double t) {
  write({{"cmd", "touch"}, {"phase", phaseName(phase)}, {"x", shortestDecimal(x)}, {"y", shortestDecimal(y)}},
        t);
}
void SessionRecorder::key(int code, double t) {
  write({{"cmd", "key"}, {"code", code}}, t);
}
void SessionRecorder::background(double t) {
  write({{"cmd", "background"}}, t);
}
void SessionRecorder::foreground(double t) {
  write({{"cmd", "foreground"}}, t);
}
void SessionRecorder::quit(double t) {
  write({{"cmd", "quit"}}, t);
}

// Takes the first line that is not blank as the header. Skipped lines still raise line_, so a
// fault names the line an editor would show.
bool ReplayReader::readHeader(Replay& replay, std::string& error) {
  Json j;
  bool read = false;
  while (readJsonLine(in_, text_)) {
    ++line_;
    // Drops the carriage return of a Windows line ending, but not from a line already over the
    // limit: removing the extra byte would bring it down to exactly the limit and hide that it was
    // cut.
    if (!text_.empty() && text_.back() == '\r' && text_.size() <= kLongestJsonLine) text_.pop_back();
    if (text_.find_first_not_of(" \t") == std::string::npos) continue;
    read = true;
    break;
  }
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(std::max(line_, 1)) + ": " + why;
    return false;
  };
  if (!read) return fail("no replay header: the file is empty");
  if (std::string why = jsonLineFault(text_); !why.empty()) return fail(why);
  j = Json::parse(text_, nullptr, false);
  if (j.is_discarded()) {
    // The last line without its newline: what a recording stopped by a full disk leaves.
    if (in_.eof())
      return fail("not valid JSON: the file ends inside this line, as a recording cut short does");
    return fail("not valid JSON");
  }
  if (std::string why = headerFault(j, replay); !why.empty()) return fail(why);
  return true;
}

// False means either the end of the input or a fault, and only a fault sets `error`. It is not
// cleared here, so a caller has to pass it in empty to tell the two apart.
bool ReplayReader::next(Replay::Command& command, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(line_) + ": " + why;
    return false;
  };
  while (readJsonLine(in_, text_)) {
    ++line_;
    if (!text_.empty() && text_.back() == '\r' && text_.size() <= kLongestJsonLine) text_.pop_back();
    if (text_.find_first_not_of(" \t") == std::string::npos) continue;
    // Must come before the parse, which would otherwise take in text of excessive depth or a line
    // cut at the limit.
    if (std::string why = jsonLineFault(text_); !why.empty()) return fail(why);
    Json j = Json::parse(text_, nullptr, false);
    if (j.is_discarded()) {
      if (in_.eof())
        return fail("not valid JSON: the file ends inside this line, as a recording cut short does");
      return fail("not valid JSON");
    }
    if (!j.is_object()) return fail("a command must be a JSON object");
    auto t = j.find("t");
    if (t == j.end()) return fail("missing field 't' (the virtual time of the command)");
    if (!t->is_number() || !std::isfinite(t->get<double>()) || t->get<double>() < 0)
      return fail("field 't' must be a time in seconds, 0 or more");
    // Equal times are fine, and so is a step back within the tolerance; last_ then takes the time
    // just read.
    if (t->get<double>() + kReplayTimeTolerance < last_)
      return fail("time " + t->dump() + " goes back before " + Json(last_).dump());
    if (std::string why = commandFault(j); !why.empty()) return fail(why);
    last_ = t->get<double>();
    // The time is handed over beside the command, so the text carries only the command's own
    // fields.
    j.erase("t");
    command = {line_, last_, j.dump()};
    return true;
  }
  return false;
}

// All or nothing: one bad line discards the commands already read. `error` must be empty on entry,
// because text left in it would make a good replay look failed at the final check.
std::optional<Replay> parseReplay(std::istream& in, std::string& error) {
  Replay replay;
  ReplayReader reader(in);
  if (!reader.readHeader(replay, error)) return std::nullopt;
  Replay::Command command;
  while (reader.next(command, error)) replay.commands.push_back(std::move(command));
  if (!error.empty()) return std::nullopt;
  return replay;
}

// runGame calls this when a recording is asked for without a seed, then uses the one value for
// both the engine's options and the header, so the playback starts from the same seed.
std::uint32_t freshSeed() {
  std::random_device device;
  return device();
}

}  // namespace engine
