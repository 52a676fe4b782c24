// `--replay FILE`: a recorded session played again on the virtual clock.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/headless/headless.h"
#include "engine/record/replay.h"
#include "engine/store/store.h"

namespace engine {

int playRecording(const Options& options, Application& app, const Replay& header, ReplayReader& reader,
                  std::string& fault, const std::function<bool(const std::string&)>& reply) {
  // A build of another version or asset set may play it otherwise: say which, play nothing.
  if (header.build) {
    BuildIdentity here = identityOf(app);
    if (header.build->version != here.version) {
      fault = "field 'version': recorded by version '" + header.build->version + "', this build is '" +
              here.version + "'; it cannot be replayed faithfully";
      return 2;
    }
    if (header.build->assets != here.assets) {
      fault = "field 'assets': recorded with the asset set " + header.build->assets + ", this build has " +
              here.assets + "; it cannot be replayed faithfully";
      return 2;
    }
  }
  Options played = options;
  played.headless = true;
  played.seed = header.seed;
  played.frame = header.frame;
  Headless headless(played, /*memoryStore=*/true);
  if (header.epoch) headless.setEpoch(*header.epoch);
  headless.engine().setOneRandomSource(header.format == 1);
  Store& store = headless.engine().store();
  for (const auto& [name, rows] : header.tables)
    for (const TableRow& row : rows) store.insertRow(name, row);
  for (const auto& [key, value] : header.store) {
    if (const bool* b = std::get_if<bool>(&value))
      store.setBool(key, *b);
    else if (const int* i = std::get_if<int>(&value))
      store.setInt(key, *i);
    else
      store.setFloat(key, std::get<float>(value));
  }
  store.flush();
  // The starting store is the recorded session's, not something this run wrote.
  (void)headless.takeEvents();
  headless.launch(app);
  // A recording of one game starts at that game's start, not at the launch.
  if (!header.game.empty()) {
    if (std::optional<std::string> why = app.startRecordedGame(header.game)) {
      fault = "line 1: " + *why;
      return 2;
    }
    headless.engine().director().applyPendingScene();
  }

  Replay::Command command;
  std::string error;
  while (reader.next(command, error)) {
    if (std::abs(headless.time() - command.t) > kReplayTimeTolerance) {
      char text[160];
      std::snprintf(text, sizeof text, "line %d: recorded at %.6f s but the replay is at %.6f s",
                    command.line, command.t, headless.time());
      fault = text;
      return 2;
    }
    bool passed = true;
    nlohmann::json request = nlohmann::json::parse(command.text, nullptr, false);
    if (options.replayFrames && request.value("cmd", "") == "step") {
      // Frame by frame, the scene after each: two builds compared see where they part.
      auto whole = static_cast<long>(std::floor(request["seconds"].get<double>() * 60 + 1e-6));
      for (long f = 0; f < whole && passed && !headless.ended(); ++f)
        passed = reply(headless.handleLine(R"({"cmd":"step","seconds":0.016666666666666666})")) &&
                 reply(headless.handleLine(R"({"cmd":"tree"})"));
    } else {
      passed = reply(headless.handleLine(command.text));
    }
    if (!passed) {
      int status = headless.ended() ? headless.exitStatus() : 0;
      return status == 0 ? 1 : status;
    }
    if (headless.quitRequested() || headless.ended()) break;
  }
  if (!error.empty()) {
    fault = error;
    return 2;
  }
  return headless.ended() ? headless.exitStatus() : 0;
}

int runReplay(const Options& options, Application& app) {
  const std::filesystem::path& file = options.replayFile;
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "tunepop: cannot read the replay file '%s' (%s)\n", file.c_str(), why.c_str());
    return 2;
  };
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return refuse("it is a directory");
  std::ifstream in(file);
  if (!in) return refuse(std::strerror(errno));
  std::string error;
  Replay header;
  ReplayReader reader(in);
  bool readable = reader.readHeader(header, error);
  // A read that fails (an I/O error) looks like the end of the file to the reader.
  if (in.bad()) return refuse(std::strerror(errno ? errno : EIO));
  if (!readable) {
    std::fprintf(stderr, "tunepop: %s: %s\n", file.c_str(), error.c_str());
    return 2;
  }
  // Each command is played as it is read, so a replay of any length takes constant memory.
  // A file that can be read twice is checked whole first, at constant memory too, so that a
  // fault anywhere in it is named before anything is played; a pipe stops at its fault.
  Replay::Command command;
  if (std::streampos start = in.tellg(); start != std::streampos(-1)) {
    ReplayReader check = reader;
    while (check.next(command, error)) {
    }
    if (in.bad()) return refuse(std::strerror(errno ? errno : EIO));
    if (!error.empty()) {
      std::fprintf(stderr, "tunepop: %s: %s\n", file.c_str(), error.c_str());
      return 2;
    }
    in.clear();
    if (!in.seekg(start)) return refuse(std::strerror(errno ? errno : EIO));
  }

  std::string fault;
  int status = playRecording(options, app, header, reader, fault, [&](const std::string& reply) {
    if (writeOut(stdout, reply + "\n")) return true;
    std::fprintf(stderr, "tunepop: cannot write a reply to stdout (%s)\n", std::strerror(errno));
    return false;
  });
  if (in.bad()) return refuse(std::strerror(errno ? errno : EIO));
  if (!fault.empty()) {
    std::fprintf(stderr, "tunepop: %s: %s\n", file.c_str(), fault.c_str());
    return 2;
  }
  return status;
}

}  // namespace engine
