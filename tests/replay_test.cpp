// Record a session through the real binary, play it back, and get the same replies.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_process.h"
#include "launch_fixture.h"
#include "tree_walk.h"

namespace {

namespace fs = std::filesystem;
using proof::Json;

// What one playback left behind. replay() fills it in; status keeps -1 until the process has
// ended, a value no test here accepts.
struct Played {
  int status = -1;
  std::vector<std::string> replies;
  std::string err;
};

// A file that cannot be opened gives an empty string and no error, so a missing error log shows up
// later as a failed search in the text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Collects replies until reply() gives none, then takes the exit status. The log is copied into
// the result, so callers may use the same scratch folder for one replay after another.
Played replay(const fs::path& file, const fs::path& scratch) {
  Played out;
  fs::path err = scratch / "replay.err";
  proof::DriverProcess game({"--replay", file.string()}, err.string());
  game.closeInput();  // a replay reads only its file
  while (auto line = game.reply(10000)) out.replies.push_back(*line);
  out.status = game.wait();
  // Read after wait(), when the process has ended and can add nothing more to the log.
  out.err = slurp(err);
  return out;
}

/// A session that walks menus into Classic, pops, drags, cancels, leaves and comes back.
std::vector<std::string> playSession(proof::DriverProcess& game) {
  std::vector<std::string> replies;
  // Sends a command and keeps its reply for the later comparison. A missing reply fails the test
  // but lets the session go on.
  auto send = [&](const Json& command) {
    auto reply = game.ask(command.dump());
    EXPECT_TRUE(reply) << command.dump();
    if (reply) replies.push_back(*reply);
  };
  // Asks the game directly, not through send, so tree replies stay out of the returned list. A
  // replay file may not contain a tree command, so playback could not match them.
  auto tree = [&] {
    auto reply = game.ask(R"({"cmd":"tree"})");
    return reply ? Json::parse(*reply)["tree"] : Json();
  };
  auto tapNamed = [&](const char* name) {
    // The tree is held in a local because the node pointer found in it is used below; a temporary
    // would be gone by then.
    Json t = tree();
    const Json* node = proof::findNamed(t, name);
    EXPECT_TRUE(node) << name;
    if (node) send(proof::tapAt(proof::centre(*node)));
  };

  // Buttons are looked up by name in the tree as it is at that moment, so the steps between taps
  // must be long enough for the next screen to be there.
  send(proof::stepFor(2.5));
  tapNamed("playButton");
  send(proof::stepFor(1.5));
  tapNamed("modeBalloons[1]");
  send(proof::stepFor(1.5));
  tapNamed("levelBalloons[1]");
  send(proof::stepFor(2.5));
  tapNamed("nextButton");
  send(proof::stepFor(2.2));
  // Twelve rounds of at most one tap and 0.35 s, 4.2 s of game time in total. A round without a
  // target still steps, so the loop cannot stall.
  for (int i = 0; i < 12; ++i) {
    Json t = tree();
    if (const Json* target = proof::nextTarget(t)) send(proof::tapAt(proof::centre(*target)));
    send(proof::stepFor(0.35));
  }
  // Fractional coordinates here and whole ones below, so both kinds of number pass through the
  // recording.
  send({{"cmd", "touch"}, {"phase", "began"}, {"x", 100.5}, {"y", 300.25}});
  send({{"cmd", "touch"}, {"phase", "moved"}, {"x", 120}, {"y", 310}});
  send({{"cmd", "touch"}, {"phase", "cancelled"}, {"x", 120}, {"y", 310}});
  send({{"cmd", "background"}});
  send(proof::stepFor(1));
  send({{"cmd", "foreground"}});
  send(proof::stepFor(0.1));
  send({{"cmd", "key"}, {"code", 6}});
  send(proof::stepFor(1));
  send({{"cmd", "store"}});  // a view: not recorded, and its reply carries no events
  // Goes through send, so the reply to quit is part of what playback must reproduce.
  send({{"cmd", "quit"}});
  return replies;
}

TEST(Replay, ARecordedSessionPlaysBackToTheSameReplies) {
  launch::TempDir dir;
  fs::path record = dir.path() / "session.jsonl";
  {
    // A first launch seeds the progress, so the recorded one starts from a stored state.
    proof::DriverProcess first({"--headless", "--data-dir", dir.path().string()});
    ASSERT_TRUE(first.ask(proof::stepFor(3).dump()));
    first.ask(R"({"cmd":"quit"})");
    EXPECT_EQ(first.wait(), 0);
  }
  std::vector<std::string> recorded;
  {
    proof::DriverProcess game({"--headless", "--data-dir", dir.path().string(), "--record", record.string()});
    recorded = playSession(game);
    EXPECT_EQ(game.wait(), 0);
  }
  // The store view is not part of a recording.
  std::vector<std::string> expected;
  for (const std::string& r : recorded)
    if (!Json::parse(r).contains("store")) expected.push_back(r);

  std::string text = slurp(record);
  Json header = Json::parse(text.substr(0, text.find('\n')));
  EXPECT_TRUE(header["seed"].is_number_unsigned()) << "an unseeded session gets a seed of its own";
  EXPECT_EQ(header["store"]["IsAppInstallFirstTime"], true);
  // The tables and the wall clock's start come along, so the games a replay records carry
  // the recorded times.
  EXPECT_EQ(header["tables"]["games"], Json::array());
  EXPECT_TRUE(header["epoch"].is_number_integer());

  Played back = replay(record, dir.path());
  EXPECT_EQ(back.status, 0) << back.err;
  ASSERT_EQ(back.replies.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(back.replies[i], expected[i]) << "reply " << i;

  // The session really played: it reached Classic and popped balloons.
  std::string all;
  for (const std::string& r : expected) all += r;
  EXPECT_NE(all.find(R"("name":"classic")"), std::string::npos);
  EXPECT_NE(all.find(R"("key":"classicinter")"), std::string::npos);
  EXPECT_NE(all.find(R"("type":"sound","file":"sound)"), std::string::npos);
  // The game's row, with its time, came back too.
  EXPECT_NE(all.find(R"("type":"row","table":"games","row":{"challenge":null,"ended_at":)"),
            std::string::npos);
}

// On Linux /dev/full opens normally and fails writes with ENOSPC, so the fault arises while
// recording and not when the file is opened.
TEST(Replay, ARecordingThatCannotBeWrittenSaysWhyAndFailsTheRun) {
  launch::TempDir dir;
  fs::path err = dir.path() / "game.err";
  proof::DriverProcess game({"--headless", "--data-dir", dir.path().string(), "--record", "/dev/full"},
                            err.string());
  // The game goes on without its recording.
  for (const std::string& command :
       {proof::stepFor(2.5).dump(), std::string(R"({"cmd":"tap","x":384,"y":300})"),
        proof::stepFor(0.5).dump()}) {
    auto reply = game.ask(command);
    ASSERT_TRUE(reply) << command;
    EXPECT_EQ(Json::parse(*reply)["ok"], true) << *reply;
  }
  ASSERT_TRUE(game.ask(R"({"cmd":"quit"})"));
  // The commands and quit are still answered; the loss shows in the exit status and on stderr.
  EXPECT_EQ(game.wait(), 1) << "a lost recording is not a success";
  std::vector<std::string> said = proof::linesStarting(slurp(err), "tunepop: ");
  // Exactly one message: the failure must not be reported again for later commands.
  ASSERT_EQ(said.size(), 1u) << slurp(err);
  EXPECT_NE(said[0].find("'/dev/full'"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(std::strerror(ENOSPC)), std::string::npos) << said[0];
}

TEST(Replay, AMalformedFileNamesTheLineAndTheFault) {
  const std::string header = R"({"replay":1,"seed":5,"frame":[768,1024],"store":{}})";
  struct Case {
    std::string text, line, fault;
  };
  const std::vector<Case> cases = {
      {"", "line 1", "empty"},
      {R"({"cmd":"step","seconds":1})", "line 1", "header"},
      {R"({"replay":3,"seed":5})", "line 1", "format"},
      {R"({"replay":0,"seed":5})", "line 1", "format"},
      {R"({"replay":"2","seed":5})", "line 1", "format"},
      {R"({"replay":1})", "line 1", "seed"},
      {R"({"replay":1,"seed":-3})", "line 1", "seed"},
      {R"({"replay":1,"seed":1,"frame":[0,10]})", "line 1", "frame"},
      {R"({"replay":1,"seed":1,"store":{"k":"text"}})", "line 1", "'k'"},
      {R"({"replay":1,"seed":1,"epoch":"today"})", "line 1", "'epoch'"},
      {R"({"replay":1,"seed":1,"tables":[1]})", "line 1", "'tables'"},
      {R"({"replay":1,"seed":1,"tables":{"games":{"id":1}}})", "line 1", "'games'"},
      {R"({"replay":1,"seed":1,"tables":{"games":[7]}})", "line 1", "'games'"},
      {R"({"replay":1,"seed":1,"tables":{"games":[{"mode":{"x":1}}]}})", "line 1", "'mode'"},
      {header + "\n{\"t\":0,\"cmd\":\"step\",\"seconds\":1}\nnot json", "line 3", "JSON"},
      {header + "\nnot json\n{\"t\":0,\"cmd\":\"step\",\"seconds\":1}\n", "line 2", "not valid JSON"},
      {header + "\n{\"t\":0,\"cmd\":\"step\",\"seconds\":1}\n{\"t\":1,\"cmd\":\"ta", "line 3", "cut short"},
      {header + "\n{\"cmd\":\"step\",\"seconds\":1}", "line 2", "'t'"},
      {header + "\n{\"t\":0,\"cmd\":\"tree\"}", "line 2", "'tree'"},
      {header + "\n{\"t\":0,\"cmd\":\"step\",\"seconds\":4000}", "line 2", "seconds"},
      {header + "\n{\"t\":0,\"cmd\":\"tap\",\"x\":1}", "line 2", "'y'"},
      {header + "\n{\"t\":0,\"cmd\":\"touch\",\"phase\":\"up\",\"x\":1,\"y\":2}", "line 2", "phase"},
      {header + "\n{\"t\":0,\"cmd\":\"key\",\"code\":1.5}", "line 2", "code"},
      {header + "\n{\"t\":0,\"cmd\":\"tap\",\"x\":1,\"y\":2,\"z\":3}", "line 2", "'z'"},
      {header + "\n{\"t\":2,\"cmd\":\"step\",\"seconds\":1}\n{\"t\":1,\"cmd\":\"key\",\"code\":6}", "line 3",
       "back"},
      // Well formed, but its times do not follow from its steps: edited by hand.
      {header + "\n{\"t\":0,\"cmd\":\"step\",\"seconds\":1}\n{\"t\":5,\"cmd\":\"key\",\"code\":6}", "line 3",
       "recorded at"},
  };
  launch::TempDir dir;
  for (const Case& c : cases) {
    fs::path file = dir.path() / "bad.jsonl";
    std::ofstream(file) << c.text;
    Played r = replay(file, dir.path());
    EXPECT_EQ(r.status, 2) << c.text;
    EXPECT_NE(r.err.find(c.line + ":"), std::string::npos) << c.text << " -> " << r.err;
    EXPECT_NE(r.err.find(c.fault), std::string::npos) << c.text << " -> " << r.err;
    EXPECT_NE(r.err.find("bad.jsonl"), std::string::npos) << r.err;
  }
  Played missing = replay(dir.path() / "none.jsonl", dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

TEST(Replay, ALongReplayIsPlayedAtConstantMemory) {
  launch::TempDir dir;
  const std::string header = R"({"replay":1,"seed":5,"frame":[768,1024],"store":{}})";
  // A step of 0 seconds leaves the clock at 0, so the same line with t 0 stays valid however often
  // it is repeated.
  const std::string command = R"({"t":0,"cmd":"step","seconds":0})";
  auto peakOf = [&](const char* name, int commands) {
    fs::path file = dir.path() / name;
    {
      // The inner scope closes the stream, so the file is complete before the process reads it.
      std::ofstream out(file);
      out << header << "\n";
      for (int i = 0; i < commands; ++i) out << command << "\n";
    }
    proof::Finished run =
        proof::runToEnd({"--replay", file.string()}, "", "/dev/null", (dir.path() / "err").string());
    // A replay that stopped early would also have a low peak and could pass the comparison for the
    // wrong reason.
    EXPECT_EQ(run.status, 0) << run.err;
    return run.peakKilobytes;
  };
  // One command gives the baseline: the memory the program needs whatever the file's length.
  long shortPeak = peakOf("short.jsonl", 1);
  // About 14 MB of commands: held whole, they took over 40 MB more.
  long longPeak = peakOf("long.jsonl", 400000);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back for a while, so a peak says nothing of what is kept.
  (void)shortPeak;
  (void)longPeak;
#else
  // Allows 8192 kB of growth: with a short peak of 30000 kB, the long one must stay under 38192
  // kB.
  EXPECT_LT(longPeak, shortPeak + 8 * 1024) << "short " << shortPeak << " kB, long " << longPeak << " kB";
#endif
}

TEST(Replay, AFileThatCannotBeReadSaysWhy) {
  launch::TempDir dir;
  fs::create_directory(dir.path() / "folder.jsonl");
  fs::path locked = dir.path() / "locked.jsonl";
  std::ofstream(locked) << R"({"replay":1,"seed":5})"
                        << "\n";
  // Permissions go after the content is written, since the file could not be opened for writing
  // afterwards. The content is a valid header, leaving access as the fault.
  fs::permissions(locked, fs::perms::none);
  struct Case {
    fs::path file;
    std::string reason;
  };
  std::vector<Case> cases = {
      {dir.path() / "folder.jsonl", "it is a directory"},
      {dir.path() / "none.jsonl", std::strerror(ENOENT)},
  };
  // Root reads whatever the permissions say.
  if (geteuid() != 0) cases.push_back({locked, std::strerror(EACCES)});
  for (const Case& c : cases) {
    Played r = replay(c.file, dir.path());
    EXPECT_EQ(r.status, 2) << c.file;
    std::vector<std::string> said = proof::linesStarting(r.err, "tunepop: ");
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find(c.file.filename().string()), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    // A folder or locked file yields no text, much like an empty file; the message must not
    // confuse the two.
    EXPECT_EQ(said[0].find("empty"), std::string::npos) << said[0];
  }
}

}  // namespace

// Recordings made by the game before a play drew from a source of its own (format 1), with
// the replies the game of then printed when it replayed them: they replay the same today.
TEST(Replay, RecordingsOfFormatOneReplayAsTheyWerePlayed) {
  for (const char* name : {"arcade", "classic", "twister"}) {
    SCOPED_TRACE(name);
    launch::TempDir dir;
    fs::path base = fs::path(TUNEPOP_SOURCE_DIR) / "tests/data/format1" / name;
    Played played = replay(base.string() + ".jsonl", dir.path());
    EXPECT_EQ(played.status, 0) << played.err;
    std::istringstream expected(slurp(base.string() + ".replies"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(expected, line);) lines.push_back(line);
    ASSERT_EQ(played.replies.size(), lines.size());
    // What changed since: a game's row is there from its first pop and follows it, with the
    // challenge it played (none). Every other event is the same, and so is the row at the end.
    Json endedThen = Json::object(), endedNow = Json::object();
    auto apart = [](const std::string& line, Json& row) {
      Json reply = Json::parse(line);
      Json kept = Json::array();
      for (const Json& e : reply.value("events", Json::array())) {
        if ((e["type"] == "row" || e["type"] == "rowChanged") && e["table"] == "games") {
          for (const auto& [column, value] : e["row"].items()) row[column] = value;
          continue;
        }
        kept.push_back(e);
      }
      if (reply.contains("events")) reply["events"] = kept;
      return reply;
    };
    for (std::size_t i = 0; i < lines.size(); ++i)
      ASSERT_EQ(apart(played.replies[i], endedNow), apart(lines[i], endedThen)) << "reply " << i + 1;
    for (const char* column : {"mode", "level", "score", "outcome", "song"})
      EXPECT_EQ(endedNow.value(column, Json()), endedThen.value(column, Json())) << column;
    if (std::string(name) != "twister") {
      EXPECT_FALSE(endedThen.empty()) << "the fixture ends a game";
    }
  }
}
