/*
 * Writes a session as lines of JSON, a header first and then one command per line, and reads such
 * a file back to play it on a fresh Headless. SessionRecorder and parseReplay share the table in
 * shapes(), so both agree on which commands and fields a file holds. parseReplay checks the whole
 * file before runReplay plays any of it. runReplay sets seed, frame, clock and store from the
 * header, launches the app, then feeds each command to Headless::handleLine. A command's `t` is
 * the virtual time before it runs, and runReplay compares it with its own clock.
 */
#include "engine/headless/replay.h"

#include <cerrno>
#include <cstring>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "engine/core/engine.h"
#include "engine/headless/headless.h"
#include "engine/headless/json_lines.h"

namespace engine {
namespace {

using Json = nlohmann::ordered_json;

// Written into each header and compared on reading; the message in headerFault spells the number
// out, so change both together.
constexpr int kFormat = 1;
// In seconds. The message in commandFault repeats this number as text.
constexpr double kLongestStep = 3600;
/// Recorded times are multiples of 1/60 s printed to the last digit; this absorbs printing.
constexpr double kTimeTolerance = 1e-6;


// Used for writing and for checking, so a recorded phase is one that commandFault accepts.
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
// A command missing here is neither recorded by driverLine nor accepted by commandFault. A new one
// with fields also needs its value checks in commandFault.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> kShapes = {
      {"step", {"seconds"}}, {"touch", {"phase", "x", "y"}}, {"tap", {"x", "y"}}, {"key", {"code"}},
      {"background", {}},    {"foreground", {}},             {"quit", {}},
  };
  return kShapes;
}
// The pointer is into the static table, so it stays valid; null means a command that recordings
// leave out.
const Shape* shapeOf(std::string_view cmd) {
  for (const Shape& s : shapes())
    if (cmd == s.cmd) return &s;
  return nullptr;
}

/// Why a finite number field is unusable, or empty.
std::string finiteField(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) return std::string("missing field '") + name + "'";
  // The type is tested first because get<double>() throws on a value such as a string.
  if (!it->is_number() || !std::isfinite(it->get<double>())) return std::string("field '") + name + "' must be a finite number";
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
  // Extra fields are refused before the values are checked, so a misspelt name is reported as
  // unknown rather than as the missing field it was meant to be.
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
      // A phase that isn't a string matches no name and gets the same message as a wrong one.
      for (TouchPhase p : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled})
        known = known || (it->is_string() && *it == phaseName(p));
      if (!known) return "field 'phase' must be began, moved, ended or cancelled";
    }
  } else if (cmd == "key") {
    auto it = j.find("code");
    if (it == j.end()) return "missing field 'code'";
    if (!it->is_number_integer()) return "field 'code' must be a whole number";
    // The parser keeps non-negative integers as unsigned, so each kind is compared in its own
    // type. Read as signed, 18446744073709551615 would become -1 and pass the range test.
    bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<int>::max()
                                            : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                                  it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!inRange) return "field 'code' is out of range";
  }
  return {};
}

// Checks the header and fills `out` as it goes, so after a fault `out` may be half filled and must
// be dropped, as parseReplay does. Only `replay` and `seed` are required; an absent optional field
// leaves what `out` already held.
std::string headerFault(const Json& j, Replay& out) {
  if (!j.is_object() || !j.contains("replay"))
    return "the first line must be the replay header {\"replay\":1,\"seed\":…,\"frame\":[W,H],\"store\":{…}}";
  if (j["replay"] != kFormat) return "replay format " + j["replay"].dump() + " is not the one this build reads (1)";
  for (const auto& [key, value] : j.items())
    if (key != "replay" && key != "seed" && key != "frame" && key != "store" && key != "tables" && key != "epoch")
      return "unknown header field '" + key + "'";
  auto seed = j.find("seed");
  if (seed == j.end()) return "the header has no 'seed'";
  // Negative numbers and numbers with a fraction part, even 5.0, are not unsigned in the parser's
  // terms and fail here.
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
    // The way a number is written decides its stored type: 1 becomes an int, 1.0 a float.
    // SessionRecorder::open relies on this to bring each value back with the type it had.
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
    // Above the signed maximum the conversion below would wrap to a negative time.
    if (epoch->is_number_unsigned() && epoch->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
      return "'epoch' is out of range";
    out.epoch = epoch->get<std::int64_t>();
  }
  if (auto tables = j.find("tables"); tables != j.end()) {
    if (!tables->is_object()) return "'tables' must be an object of tables";
    for (const auto& [name, rows] : tables->items()) {
      if (!rows.is_array()) return "table '" + name + "' must be an array of rows";
      TableRows& into = out.tables[name];
      for (const Json& row : rows) {
        if (!row.is_object()) return "a row of table '" + name + "' must be an object";
        TableRow cells;
        // Cells keep the integer and floating types apart as well: 2 is stored as an int64, 2.0 as
        // a double, and null as an empty cell.
        for (const auto& [column, value] : row.items()) {
          if (value.is_null()) {
            cells[column] = std::monostate{};
          } else if (value.is_number_integer()) {
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
              return "column '" + column + "' of table '" + name + "' is out of range";
            cells[column] = value.get<std::int64_t>();
          } else if (value.is_number()) {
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

// Null and `error` come back only when the file can't be opened. If the header can't be written,
// the recorder is still returned, but it has reported the failure, ignores later commands and
// returns false from close().
std::unique_ptr<SessionRecorder> SessionRecorder::open(const std::filesystem::path& file, std::uint32_t seed,
                                                       Size frame, const Store& stored, std::int64_t epoch,
                                                       std::string& error) {
  // Mode "w" empties an existing file at once.
  std::FILE* f = std::fopen(file.c_str(), "w");
  if (!f) {
    error = "cannot write the replay file '" + file.string() + "' (" + std::strerror(errno) + ")";
    return nullptr;
  }
  // From here the recorder owns the FILE and closes it.
  std::unique_ptr<SessionRecorder> recorder(new SessionRecorder(f, file));
  Json header;
  header["replay"] = kFormat;
  header["seed"] = seed;
  // Cast to int because headerFault takes whole numbers only: a width of 768 kept as a float would
  // be printed as 768.0 and refused.
  header["frame"] = {static_cast<int>(frame.width), static_cast<int>(frame.height)};
  Json values = Json::object();
  for (const auto& [key, value] : stored.entries()) {
    // The float case ends as a double so that 2 is printed as 2.0 and is read back as a float, not
    // an int. Widening 0.1f directly would print 0.10000000149011612.
    if (const bool* b = std::get_if<bool>(&value)) values[key] = *b;
    else if (const int* i = std::get_if<int>(&value)) values[key] = *i;
    else values[key] = static_cast<double>(shortestDecimal(std::get<float>(value)));
  }
  header["store"] = std::move(values);
  Json tables = Json::object();
  for (const std::string& name : stored.tables()) {
    Json rows = Json::array();
    for (const TableRow& row : stored.rows(name)) {
      Json cells = Json::object();
      for (const auto& [column, cell] : row) {
        // A cell that holds none of the three types is the empty one, written as null.
        if (const std::int64_t* n = std::get_if<std::int64_t>(&cell)) cells[column] = *n;
        else if (const double* d = std::get_if<double>(&cell)) cells[column] = *d;
        else if (const std::string* t = std::get_if<std::string>(&cell)) cells[column] = *t;
        else cells[column] = nullptr;
      }
      rows.push_back(std::move(cells));
    }
    tables[name] = std::move(rows);
  }
  header["tables"] = std::move(tables);
  header["epoch"] = epoch;
  recorder->writeText(header.dump() + "\n");
  return recorder;
}

SessionRecorder::~SessionRecorder() {
  // The result is lost here; a caller that needs to know whether the recording is complete must
  // call close() itself.
  close();
}

// May be called again: the second call finds no file and returns the same result. True means that
// no write, flush or close has failed.
bool SessionRecorder::close() {
  if (file_) {
    int closed = std::fclose(file_);
    // Saved before anything else can change errno. fclose can fail even after good writes, and
    // then this is the first report.
    int error = errno;
    file_ = nullptr;
    if (closed != 0 && !failed_) fail(error);
  }
  return !failed_;
}

void SessionRecorder::writeText(const std::string& text) {
  // After a failure or after close() the text is dropped silently.
  if (failed_ || !file_) return;
  // One flushed line at a time: a session that crashes keeps what led to the crash.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) fail(errno);
}

// Runs at most once per recorder, since both callers check failed_ first, so a full disk gives one
// message and not one per command.
void SessionRecorder::fail(int error) {
  failed_ = true;
  std::fprintf(stderr, "tunepop: cannot write the replay file '%s' (%s); the session goes on unrecorded\n",
               path_.c_str(), std::strerror(error ? error : EIO));
}

// Puts `t` before the command's own fields; ordered_json keeps insertion order, so lines read t,
// cmd, then the rest. The values are moved out of `command`, which is this method's own copy.
void SessionRecorder::write(Json command, double t) {
  Json line;
  line["t"] = t;
  for (auto& [key, value] : command.items()) line[key] = std::move(value);
  writeText(line.dump() + "\n");
}

// Records a protocol line after it was handled, judging success by how the reply text begins: a
// reply with another field before `ok`, or with a space after the colon, would not be recorded.
void SessionRecorder::driverLine(std::string_view line, std::string_view reply, double t) {
  if (!reply.starts_with("{\"ok\":true")) return;
  Json request = Json::parse(line.begin(), line.end(), nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) return;
  const Shape* shape = shapeOf(request["cmd"].get<std::string>());
  // Commands that are not in the table, such as `tree`, leave no line in the recording.
  if (!shape) return;
  Json command;
  command["cmd"] = shape->cmd;
  // Copies known fields only. An extra field in the request would otherwise make commandFault
  // refuse the whole file later.
  for (const char* f : shape->fields)
    if (request.contains(f)) command[f] = request[f];
  write(std::move(command), t);
}

// `t` must be the time before the step. A step of 0.5 s from the start is written with t 0, and
// the command after it with t 0.5.
void SessionRecorder::step(double seconds, double t) {
  write({{"cmd", "step"}, {"seconds", seconds}}, t);
}
// Writes the coordinates through shortestDecimal, as open() does for stored floats.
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
// A replay ends after this command; runReplay plays nothing that follows it.
void SessionRecorder::quit(double t) {
  write({{"cmd", "quit"}}, t);
}

// Returns the whole recording or nothing: the first fault ends the reading, with its line number
// in `error`. Commands are kept as text for Headless::handleLine.
std::optional<Replay> parseReplay(std::istream& in, std::string& error) {
  Replay replay;
  std::string text;
  int line = 0;
  bool header = false;
  double last = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    return std::nullopt;
  };
  while (readJsonLine(in, text)) {
    // Blank lines are counted too, so the numbers in messages match the file.
    ++line;
    // Drops the carriage return of a CRLF ending. A line over the limit is left alone, since
    // losing one byte could bring it back to the limit and hide that it was cut.
    if (!text.empty() && text.back() == '\r' && text.size() <= kLongestJsonLine) text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    // Must come before the parse, so that the parser never sees text beyond the limits.
    if (std::string why = jsonLineFault(text); !why.empty()) return fail(why);
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) {
      // The last line without its newline: what a recording stopped by a full disk leaves.
      if (in.eof()) return fail("not valid JSON: the file ends inside this line, as a recording cut short does");
      return fail("not valid JSON");
    }
    if (!header) {
      if (std::string why = headerFault(j, replay); !why.empty()) return fail(why);
      header = true;
      continue;
    }
    if (!j.is_object()) return fail("a command must be a JSON object");
    auto t = j.find("t");
    if (t == j.end()) return fail("missing field 't' (the virtual time of the command)");
    if (!t->is_number() || !std::isfinite(t->get<double>()) || t->get<double>() < 0)
      return fail("field 't' must be a time in seconds, 0 or more");
    // After a command at 0.5, a time of 0.4999995 still passes but 0.49 does not. Equal times are
    // normal, as several commands can run between two steps.
    if (t->get<double>() + kTimeTolerance < last) return fail("time " + t->dump() + " goes back before " + Json(last).dump());
    if (std::string why = commandFault(j); !why.empty()) return fail(why);
    last = t->get<double>();
    Json command = j;
    // `t` belongs to the recording and not to the driver protocol, so it is taken out of the
    // command text.
    command.erase("t");
    replay.commands.push_back({line, last, command.dump()});
  }
  if (!header) {
    line = std::max(line, 1);
    return fail("no replay header: the file is empty");
  }
  return replay;
}

// Differs from run to run; a recording can be repeated because the seed used is stored in its
// header, whose allowed range is the full 32 bits.
std::uint32_t freshSeed() {
  std::random_device device;
  return device();
}

int runReplay(const Options& options, Application& app) {
  const std::filesystem::path& file = options.replayFile;
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "tunepop: cannot read the replay file '%s' (%s)\n", file.c_str(), why.c_str());
    return 2;
  };
  std::error_code ec;
  // Tested first because on Linux a directory can be opened as a stream and fails only when read.
  if (std::filesystem::is_directory(file, ec)) return refuse("it is a directory");
  std::ifstream in(file);
  if (!in) return refuse(std::strerror(errno));
  std::string error;
  std::optional<Replay> replay = parseReplay(in, error);
  // A read that fails (an I/O error) looks like the end of the file to the parser.
  if (in.bad()) return refuse(std::strerror(errno ? errno : EIO));
  if (!replay) {
    std::fprintf(stderr, "tunepop: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }

  Options played = options;
  played.headless = true;
  // The recording's seed and frame replace those given in the options.
  played.seed = replay->seed;
  played.frame = replay->frame;
  Headless headless(played, /*memoryStore=*/true);
  // Clock and store are set before launch, so the app starts from what the recorded session had.
  if (replay->epoch) headless.setEpoch(*replay->epoch);
  Store& store = headless.engine().store();
  for (const auto& [name, rows] : replay->tables)
    for (const TableRow& row : rows) store.insertRow(name, row);
  for (const auto& [key, value] : replay->store) {
    if (const bool* b = std::get_if<bool>(&value)) store.setBool(key, *b);
    else if (const int* i = std::get_if<int>(&value)) store.setInt(key, *i);
    else store.setFloat(key, std::get<float>(value));
  }
  store.flush();
  // The starting store is the recorded session's, not something this run wrote.
  (void)headless.takeEvents();
  headless.launch(app);

  for (const Replay::Command& command : replay->commands) {
    // A difference means the replay no longer follows the recording, so it stops before this
    // command. Commands already played have printed their replies.
    if (std::abs(headless.time() - command.t) > kTimeTolerance) {
      std::fprintf(stderr, "tunepop: %s: line %d: recorded at %.6f s but the replay is at %.6f s\n",
                   options.replayFile.c_str(), command.line, command.t, headless.time());
      return 2;
    }
    std::string reply = headless.handleLine(command.text) + "\n";
    if (!writeOut(stdout, reply)) {
      std::fprintf(stderr, "tunepop: cannot write a reply to stdout (%s)\n", std::strerror(errno));
      int status = headless.ended() ? headless.exitStatus() : 0;
      // The game's own failure status takes precedence over the 1 for lost output.
      return status == 0 ? 1 : status;
    }
    // Commands after the end of the game or a quit are left unplayed.
    if (headless.quitRequested() || headless.ended()) break;
  }
  return headless.ended() ? headless.exitStatus() : 0;
}

}  // namespace engine
