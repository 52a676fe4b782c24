// The game as a client of the online boards, where no server answers: the command line's
// server, runs kept in the save while nothing takes them, the waits between tries in virtual
// time, the token's table shown nowhere, the leaderboard screen's name entry.

#include "app/online.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/navigator.h"
#include "driver_process.h"
#include "engine/net/http.h"
#include "launch_fixture.h"
#include "menus/leaderboard_screen.h"
#include "tree_walk.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

/// An address on this machine where nothing listens: connections are refused at once.
std::string refusingServer() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

/// A server on this machine that answers every request as `answer` says, one connection a
/// request, and keeps what it was sent.
class ScriptedServer {
 public:
  struct Answer {
    int status;
    std::string body;
  };
  struct Request {
    std::string method, path, body;
  };
  explicit ScriptedServer(std::function<Answer(const Request&)> answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 8);
    socklen_t size = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  const std::string& url() const { return url_; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char chunk[4096];
      std::size_t end = std::string::npos;
      auto more = [&] {
        ssize_t n = recv(c, chunk, sizeof chunk, 0);
        if (n > 0) in.append(chunk, static_cast<std::size_t>(n));
        return n > 0;
      };
      while ((end = in.find("\r\n\r\n")) == std::string::npos && more()) {
      }
      if (end == std::string::npos) {
        close(c);
        continue;
      }
      std::string head = in.substr(0, end);
      std::size_t length = 0;
      if (std::size_t at = head.find("Content-Length: "); at != std::string::npos)
        length = std::stoul(head.substr(at + 16));
      if (head.find("Expect: 100-continue") != std::string::npos)
        (void)!send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
      while (in.size() < end + 4 + length && more()) {
      }
      Request r;
      r.method = head.substr(0, head.find(' '));
      std::size_t from = head.find(' ') + 1;
      r.path = head.substr(from, head.find(' ', from) - from);
      r.body = in.substr(end + 4, length);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
      }
      Answer a = answer_(r);
      std::string out =
          "HTTP/1.1 " + std::to_string(a.status) +
          " Scripted\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
          std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
      (void)!send(c, out.data(), out.size(), MSG_NOSIGNAL);
      close(c);
    }
  }

  std::function<Answer(const Request&)> answer_;
  int listener_ = -1;
  std::string url_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

struct Client {
  Client(const std::filesystem::path& dir, const std::string& server) : headless(withServer(dir, server)) {
    headless.launch(app);
    headless.step(3.5);  // past the splash
    (void)headless.takeEvents();
  }
  static engine::Options withServer(const std::filesystem::path& dir, const std::string& server) {
    engine::Options o = launch::options(dir);
    o.server = server;
    return o;
  }
  Json leaderboard() { return Json::parse(headless.handleLine(R"({"cmd":"leaderboard"})")); }
  engine::Headless headless;
  GameApplication app;
};

TEST(OnlineOptions, TheServerIsAnHttpAddress) {
  struct Case {
    std::vector<std::string> args;
    std::string server;  ///< empty: refused
  } cases[] = {
      {{"tunepop", "--server", "http://127.0.0.1:8080"}, "http://127.0.0.1:8080"},
      {{"tunepop", "--server=https://boards.example/"}, "https://boards.example"},
      {{"tunepop", "--server", "ftp://boards.example"}, ""},
      {{"tunepop", "--server", "boards.example"}, ""},
      {{"tunepop", "--server", "http://a b"}, ""},
      {{"tunepop", "--server"}, ""},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<engine::Options> o = engine::parseOptions(c.args, error);
    if (c.server.empty()) {
      EXPECT_FALSE(o) << c.args.back();
      EXPECT_NE(error.find("--server"), std::string::npos) << error;
    } else {
      ASSERT_TRUE(o) << error;
      EXPECT_EQ(o->server, c.server);
    }
  }
}

// The server kept in the save: set by `--set-server`, in effect for every later run without
// --server, overridden by --server for a run, and none again with `--set-server none`.
TEST(OnlineClient, TheServerSettingIsKeptInTheSave) {
  launch::TempDir dir;
  auto set = [&](const std::string& value) {
    fs::path out = dir.path() / "out.txt", err = dir.path() / "err.txt";
    proof::Finished done = proof::runToEnd({"--set-server", value, "--data-dir", dir.path().string()}, "",
                                           out.string(), err.string());
    EXPECT_EQ(done.status, 0) << done.err;
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
  };
  auto serverOfARun = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--headless", "--data-dir", dir.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    proof::DriverProcess game(args);
    std::optional<std::string> reply = game.ask(R"({"cmd":"leaderboard"})");
    EXPECT_TRUE(reply);
    game.ask(R"({"cmd":"quit"})");
    EXPECT_EQ(game.wait(), 0);
    return reply ? Json::parse(*reply)["server"] : Json();
  };
  EXPECT_EQ(serverOfARun({}), nullptr);
  EXPECT_EQ(set("http://127.0.0.1:9/"), "online boards: http://127.0.0.1:9");
  EXPECT_EQ(serverOfARun({}), "http://127.0.0.1:9");
  EXPECT_EQ(serverOfARun({"--server", "http://127.0.0.1:10"}), "http://127.0.0.1:10");
  EXPECT_EQ(set("https://boards.example"), "online boards: https://boards.example");
  EXPECT_EQ(serverOfARun({}), "https://boards.example");
  // The first server's account is still there, for a later choice of it.
  EXPECT_EQ(set("http://127.0.0.1:9"), "online boards: http://127.0.0.1:9");
  EXPECT_EQ(set("none"), "online boards: none (nothing is sent)");
  EXPECT_EQ(serverOfARun({}), nullptr);
  auto store = engine::openStore(dir.path() / "progress.db");
  EXPECT_EQ(store->rows(kOnlineTable).size(), 2u);
}

TEST(OnlineClient, WithoutAServerNothingIsKeptOrSent) {
  launch::TempDir dir;
  Client c(dir.path(), "");
  engine::store().transaction([] { EXPECT_EQ(online::queueRun("{}\n", 10), 0); });
  c.headless.step(5);
  EXPECT_EQ(engine::Engine::current().http()->pending(), 0);
  Json reply = c.leaderboard();
  EXPECT_TRUE(reply["server"].is_null());
  EXPECT_EQ(reply["status"], "no server");
  EXPECT_EQ(reply["submissions"]["waiting"], 0);
  EXPECT_TRUE(c.headless.tablesJson()["submissions"].empty());
}

/// The frames (from 0) after which a request had just gone out, over `seconds`.
std::vector<int> triesOver(engine::Headless& h, double seconds) {
  std::vector<int> frames;
  for (int f = 0; f < static_cast<int>(seconds * 60); ++f) {
    h.step(1.0 / 60);
    if (engine::Engine::current().http()->pending() > 0) frames.push_back(f);
  }
  return frames;
}

TEST(OnlineClient, OfflineRunsWaitInTheSaveAndTriesWaitLongerEachTime) {
  launch::TempDir dir;
  std::string server = refusingServer();
  {
    Client c(dir.path(), server);
    engine::store().transaction([] { EXPECT_GT(online::queueRun("{\"seed\":1}\n", 120), 0); });
    online::chooseName("tester");
    // The first try goes at once; its answer comes with the next frame, and each failure
    // waits twice as long as the one before: 2, 4, 8 s on the virtual clock.
    EXPECT_EQ(engine::Engine::current().http()->pending(), 1);
    std::vector<int> tries = triesOver(c.headless, 16);
    ASSERT_EQ(tries.size(), 3u) << ::testing::PrintToString(tries);
    EXPECT_NEAR(tries[0], 120, 1);
    EXPECT_NEAR(tries[1] - tries[0], 240, 1);
    EXPECT_NEAR(tries[2] - tries[1], 480, 1);
    Json reply = c.leaderboard();
    EXPECT_EQ(reply["status"], "offline");
    EXPECT_EQ(reply["name"], "tester");
    EXPECT_FALSE(reply["registered"]);
    EXPECT_EQ(reply["submissions"]["waiting"], 1);
  }
  // A new run of the game finds the run still waiting, with the name chosen.
  launch::restartGlobals();
  Client again(dir.path(), server);
  Json rows = again.headless.tablesJson()["submissions"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["score"], 120);
  EXPECT_EQ(rows[0]["server"], server);
  EXPECT_EQ(rows[0]["recording"], "{\"seed\":1}\n");
  EXPECT_EQ(again.leaderboard()["name"], "tester");
}

// What the server says of a run decides whether it leaves the save: taken (or known already
// by its digest) it leaves; a passing refusal keeps it waiting, its try and reason in its row;
// a reason it can never pass keeps it refused with that reason, one log line naming it, never
// sent again; a token the server knows no more keeps it waiting for the name registered again.
TEST(OnlineClient, ARunLeavesTheSaveOnlyOnTheServersWord) {
  enum Fate { leaves, waits, refused };
  struct Case {
    int status;
    std::string body;
    Fate fate;
    std::string reason;  ///< kept in the row (and logged when refused), empty for none
  } cases[] = {
      {201, R"({"verified":true,"stored":"new"})", leaves, ""},
      {200, R"({"verified":true,"stored":"again"})", leaves, ""},
      {503, R"({"error":"no verifier answered; try again"})", waits, "no verifier answered; try again"},
      {500, "", waits, "the server answered 500"},
      {429, R"({"error":"one run a second a player"})", waits, "one run a second a player"},
      {422, R"({"error":"the score claimed is not the replayed one"})", refused,
       "the score claimed is not the replayed one"},
      {409, R"({"error":"this run was sent by another player"})", refused,
       "this run was sent by another player"},
      {400, "not json", refused, "the server answered 400"},
      {401, R"({"error":"the token names no player"})", waits, "the token names no player"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    launch::TempDir dir;
    std::atomic<int> registrations{0};
    ScriptedServer server([&](const ScriptedServer::Request& r) -> ScriptedServer::Answer {
      if (r.path == "/api/players") {
        ++registrations;
        return {201, R"({"id":7,"name":"tester","token":"t0k"})"};
      }
      if (r.path == "/api/runs") return {c.status, c.body};
      return {404, R"({"error":"no such address"})"};
    });
    launch::restartGlobals();
    auto first = std::make_unique<Client>(dir.path(), server.url());
    Client& client = *first;
    engine::store().transaction([] { online::queueRun("{\"seed\":4}\n", 33); });
    online::chooseName("tester");
    for (int frame = 0; frame < 3; ++frame) client.headless.step(1.0 / 60);
    Json log = client.headless.takeEvents();
    std::vector<ScriptedServer::Request> asked = server.requests();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1].method, "POST");
    EXPECT_EQ(asked[1].path, "/api/runs");
    EXPECT_EQ(Json::parse(asked[1].body), (Json{{"recording", "{\"seed\":4}\n"}, {"score", 33}}));
    Json rows = client.headless.tablesJson()["submissions"];
    ASSERT_EQ(rows.size(), c.fate == leaves ? 0u : 1u) << rows;
    std::vector<std::string> refusals;
    for (const Json& e : log)
      if (e["type"] == "log" && e["text"].get<std::string>().starts_with("online: a run was refused"))
        refusals.push_back(e["text"]);
    if (c.fate != refused) {
      EXPECT_TRUE(refusals.empty()) << ::testing::PrintToString(refusals);
    } else {
      ASSERT_EQ(refusals.size(), 1u);
      EXPECT_NE(refusals[0].find(c.reason), std::string::npos) << refusals[0];
    }
    Json reply = client.leaderboard();
    EXPECT_EQ(reply["submissions"]["waiting"], c.fate == waits ? 1 : 0);
    EXPECT_EQ(reply["submissions"]["sent"], c.fate == leaves ? 1 : 0);
    EXPECT_EQ(reply["submissions"]["refused"], c.fate == refused ? 1 : 0);
    // No second registration in the frames after a 401: the new one waits as a run does.
    EXPECT_EQ(registrations, 1);
    if (c.fate != leaves) {
      EXPECT_EQ(rows[0]["tries"], 1);
      EXPECT_EQ(rows[0]["reason"], c.reason);
      EXPECT_EQ(rows[0]["refused_at"].is_null(), c.fate == waits) << rows[0];
      EXPECT_EQ(rows[0]["next_try_at"].is_null(), c.fate == refused) << rows[0];
      EXPECT_EQ(reply["status"], c.fate == waits ? "offline" : "idle");
    }
    if (c.fate == refused) {
      // Refused for good, the run is never sent again, in this run of the game or the next.
      client.headless.step(130);
      first.reset();
      launch::restartGlobals();
      Client again(dir.path(), server.url());
      again.headless.step(130);
      std::size_t runs = 0;
      for (const ScriptedServer::Request& r : server.requests()) runs += r.path == "/api/runs";
      EXPECT_EQ(runs, 1u);
      EXPECT_EQ(again.leaderboard()["submissions"]["refused"], 1);
    }
    // What stayed is there for the next run of the game, and nothing else is.
    launch::restartGlobals();
  }
}

std::string labelText(const Json& tree, const std::string& name) {
  const Json* node = proof::findNamed(tree, name);
  return node ? node->value("text", "") : std::string("(none)");
}

/// The requests to /api/runs a server was sent.
std::size_t runsSent(ScriptedServer& server) {
  std::size_t n = 0;
  for (const ScriptedServer::Request& r : server.requests()) n += r.path == "/api/runs";
  return n;
}

// The waits between tries outlive the game: after a restart no run goes before the time the
// last passing failure set (none at once, and not every waiting run in a burst), the tries
// and reason are where they were, and once the server takes runs again each goes once.
TEST(OnlineClient, ARestartKeepsTheWaitBetweenTries) {
  launch::TempDir dir;
  std::atomic<bool> busy{true};
  ScriptedServer server([&](const ScriptedServer::Request& r) -> ScriptedServer::Answer {
    if (r.path == "/api/players") return {201, R"({"id":7,"name":"tester","token":"t0k"})"};
    if (busy) return {503, R"({"error":"no verifier answered; try again"})"};
    return {201, R"({"verified":true})"};
  });
  std::int64_t epoch = 0;
  {
    Client c(dir.path(), server.url());
    epoch = c.headless.epoch();
    engine::store().transaction([] {
      for (int run = 1; run <= 3; ++run) online::queueRun("{\"run\":" + std::to_string(run) + "}\n", run);
    });
    online::chooseName("tester");
    // The registration, then a run's tries at once and 2, 4, 8 and 16 s after each failure:
    // the fifth failure asks for 32 s more.
    std::vector<int> tries = triesOver(c.headless, 31);
    ASSERT_EQ(tries.size(), 5u) << ::testing::PrintToString(tries);
    EXPECT_EQ(runsSent(server), 5u);
  }
  Json rows;
  {
    auto store = engine::openStore(dir.path() / "progress.db");
    for (const engine::TableRow& row : store->rows(kSubmissionsTable))
      rows.push_back({{"tries", std::get<std::int64_t>(row.at("tries"))},
                      {"next", std::get<std::int64_t>(row.at("next_try_at"))}});
  }
  ASSERT_EQ(rows.size(), 3u);
  // The first run took every try; the others wait as long as it does.
  EXPECT_EQ(rows[0]["tries"], 5);
  EXPECT_EQ(rows[1]["tries"], 0);
  std::int64_t next = rows[0]["next"];
  EXPECT_NEAR(static_cast<double>(next - epoch), 3.5 + 30 + 32, 1);
  EXPECT_EQ(rows[1]["next"], next);
  EXPECT_EQ(rows[2]["next"], next);

  // Started again 10 s later: nothing goes for the 20-odd seconds the wait has left.
  launch::restartGlobals();
  engine::Options o = Client::withServer(dir.path(), server.url());
  engine::Headless h(o);
  h.setEpoch(epoch + 3 + 31 + 10);
  GameApplication app;
  h.launch(app);
  busy = false;
  std::vector<int> after = triesOver(h, 60);
  ASSERT_FALSE(after.empty());
  EXPECT_NEAR(after.front(), (next - (epoch + 3 + 31 + 10)) * 60, 61) << ::testing::PrintToString(after);
  EXPECT_EQ(Json::parse(h.handleLine(R"({"cmd":"leaderboard"})"))["submissions"]["waiting"], 0);
  // Each waiting run went once more after the restart, the first of them the first.
  std::vector<ScriptedServer::Request> asked = server.requests();
  std::vector<std::string> sentAfter;
  for (std::size_t i = 0; i < asked.size(); ++i)
    if (asked[i].path == "/api/runs") sentAfter.push_back(Json::parse(asked[i].body)["recording"]);
  sentAfter.erase(sentAfter.begin(), sentAfter.begin() + 5);
  EXPECT_EQ(sentAfter, (std::vector<std::string>{"{\"run\":1}\n", "{\"run\":2}\n", "{\"run\":3}\n"}));
}

// A score raised after the run's end follows it: into its row while it waits, as a run of
// its own once the first is on its way or taken.
TEST(OnlineClient, ARunRaisedAfterItsEndIsSentAsItStandsOrFollowsTheOneSent) {
  launch::TempDir dir;
  ScriptedServer server([](const ScriptedServer::Request& r) -> ScriptedServer::Answer {
    if (r.path == "/api/players") return {201, R"({"id":7,"name":"tester","token":"t0k"})"};
    return {201, R"({"verified":true})"};
  });
  Client client(dir.path(), server.url());
  std::int64_t first = 0;
  engine::store().transaction([&] { first = online::queueRun("{\"run\":1}\n", 10); });
  engine::store().transaction([&] { EXPECT_EQ(online::updateRun(first, "{\"run\":2}\n", 12), first); });
  Json rows = client.headless.tablesJson()["submissions"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["score"], 12);
  online::chooseName("tester");
  client.headless.step(1.0 / 60);
  // The run is on its way: a raise now is a run of its own.
  std::int64_t second = 0;
  engine::store().transaction([&] { second = online::updateRun(first, "{\"run\":3}\n", 15); });
  EXPECT_NE(second, first);
  for (int frame = 0; frame < 3; ++frame) client.headless.step(1.0 / 60);
  std::vector<std::string> sent;
  for (const ScriptedServer::Request& r : server.requests())
    if (r.path == "/api/runs") sent.push_back(Json::parse(r.body)["recording"]);
  EXPECT_EQ(sent, (std::vector<std::string>{"{\"run\":2}\n", "{\"run\":3}\n"}));
  EXPECT_TRUE(client.headless.tablesJson()["submissions"].empty());
}

// A server that forgets the player's token (401) gets the name registered again once, after
// a wait; when the token handed out then is refused as well, no third player is made, in this
// run of the game or the next: the run waits with the token, tried less and less often, the
// name kept, the leaderboard saying why; once the server takes the token the run goes once.
TEST(OnlineClient, ATokenTheServerForgetsIsRenewedOnceNotInALoop) {
  launch::TempDir dir;
  std::atomic<int> registrations{0};
  std::atomic<bool> forgets{true};
  ScriptedServer server([&](const ScriptedServer::Request& r) -> ScriptedServer::Answer {
    if (r.path == "/api/players") {
      int n = ++registrations;
      return {201, R"({"id":)" + std::to_string(n) + R"(,"name":"tester","token":"t)" + std::to_string(n) +
                       R"("})"};
    }
    if (r.path == "/api/runs" && forgets) return {401, R"({"error":"the token names no player"})"};
    if (r.path == "/api/runs") return {201, R"({"verified":true})"};
    return {404, R"({"error":"no such address"})"};
  });
  {
    Client c(dir.path(), server.url());
    engine::store().transaction([] { online::queueRun("{\"seed\":6}\n", 21); });
    online::chooseName("tester");
    c.headless.step(1.0 / 60);
    c.headless.step(1.0 / 60);
    // Refused at once: the name is not registered again in the same breath.
    EXPECT_EQ(runsSent(server), 1u);
    EXPECT_EQ(registrations, 1);
    c.headless.step(120);
    EXPECT_EQ(registrations, 2);
    // Tries after 2, 4, 8, 16, 32 and then a minute: no more than seven in two minutes.
    EXPECT_GE(runsSent(server), 5u);
    EXPECT_LE(runsSent(server), 7u);
    Json reply = c.leaderboard();
    EXPECT_EQ(reply["name"], "tester");
    EXPECT_EQ(reply["submissions"]["waiting"], 1);
    EXPECT_EQ(reply["nameProblem"], "The server refuses this player's token: runs wait");
    navigator::go(ScreenId::leaderboard);
    c.headless.step(0.2);
    EXPECT_EQ(labelText(c.headless.tree(), "statusLabel"),
              "The server refuses this player's token: runs wait");
    EXPECT_EQ(labelText(c.headless.tree(), "nameLabel"), "tester");
  }
  launch::restartGlobals();
  Client again(dir.path(), server.url());
  again.headless.step(130);
  EXPECT_EQ(registrations, 2) << "a restart registers no new player";
  forgets = false;
  again.headless.step(70);
  Json reply = again.leaderboard();
  EXPECT_EQ(reply["submissions"], (Json{{"waiting", 0}, {"sent", 1}, {"refused", 0}}));
  EXPECT_EQ(reply["nameProblem"], "");
  EXPECT_EQ(registrations, 2);
  std::vector<ScriptedServer::Request> asked = server.requests();
  EXPECT_EQ(asked.back().path, "/api/runs");
}

// A rename the server refuses for a token it forgot registers the name asked for in its
// place, once and after a wait.
TEST(OnlineClient, ARenameWithAForgottenTokenRegistersTheNewName) {
  launch::TempDir dir;
  ScriptedServer server([&](const ScriptedServer::Request& r) -> ScriptedServer::Answer {
    if (r.path == "/api/players") {
      std::string name = Json::parse(r.body)["name"];
      return {201, Json{{"id", 3}, {"name", name}, {"token", "t-" + name}}.dump()};
    }
    if (r.path == "/api/players/me") return {401, R"({"error":"the token names no player"})"};
    return {404, R"({"error":"no such address"})"};
  });
  Client c(dir.path(), server.url());
  online::chooseName("first");
  c.headless.step(0.1);
  online::chooseName("second");
  c.headless.step(0.1);
  auto registered = [&] {
    std::vector<std::string> names;
    for (const ScriptedServer::Request& r : server.requests())
      if (r.path == "/api/players") names.push_back(Json::parse(r.body)["name"]);
    return names;
  };
  EXPECT_EQ(registered(), (std::vector<std::string>{"first"}));
  c.headless.step(5);
  EXPECT_EQ(registered(), (std::vector<std::string>{"first", "second"}));
  Json reply = c.leaderboard();
  EXPECT_EQ(reply["name"], "second");
  EXPECT_TRUE(reply["registered"]);
  EXPECT_EQ(reply["nameProblem"], "");
}

TEST(OnlineClient, TheAccountTableIsShownNowhere) {
  launch::TempDir dir;
  Client c(dir.path(), refusingServer());
  engine::store().insertRow(kOnlineTable, {{"server", std::string("http://x")},
                                           {"name", std::string("someone")},
                                           {"token", std::string("s3cr3t-token")}});
  engine::store().flush();
  std::string store = c.headless.handleLine(R"({"cmd":"store"})");
  std::string events = c.headless.takeEvents().dump();
  EXPECT_EQ(store.find("s3cr3t"), std::string::npos) << store;
  EXPECT_EQ(events.find("s3cr3t"), std::string::npos) << events;
  EXPECT_FALSE(c.headless.tablesJson().contains(kOnlineTable));
  // It is in the save all the same, for the next run.
  bool found = false;
  for (const engine::TableRow& row : engine::store().rows(kOnlineTable))
    if (row.at("token") == engine::Cell(std::string("s3cr3t-token"))) found = true;
  EXPECT_TRUE(found);
}

TEST(LeaderboardScreen, KeysTypeTheNameCharacters) {
  struct Case {
    int code;
    char typed;
  } cases[] = {{1004, 'a'}, {1029, 'z'}, {1030, '1'}, {1038, '9'}, {1039, '0'},   {1044, ' '},
               {1045, '-'}, {1040, 0},   {1003, 0},   {6, 0},      {1030 + 40, 0}};
  for (const Case& c : cases) EXPECT_EQ(LeaderboardScreen::typedCharacter(c.code), c.typed) << c.code;
}

TEST(LeaderboardScreen, TheNameIsAskedForOnFirstUseAndKeptByEnter) {
  launch::TempDir dir;
  Client c(dir.path(), refusingServer());
  navigator::go(ScreenId::leaderboard);
  c.headless.step(0.2);
  EXPECT_EQ(labelText(c.headless.tree(), "nameLabel"), "Your name: _");
  for (int code : {1010, 1004, 6, 1004, 1016, 1008, 1044, 1031}) c.headless.key(code);  // g a ⌫ a m e ␣ 2
  EXPECT_EQ(labelText(c.headless.tree(), "nameLabel"), "Your name: game 2_");
  c.headless.key(1040);
  c.headless.step(0.1);
  EXPECT_EQ(labelText(c.headless.tree(), "nameLabel"), "game 2");
  EXPECT_EQ(c.leaderboard()["name"], "game 2");
  // The server could not be reached: the screen says so.
  EXPECT_NE(labelText(c.headless.tree(), "statusLabel").find("Offline"), std::string::npos);
}

TEST(LeaderboardScreen, WithoutAServerItSaysSo) {
  launch::TempDir dir;
  Client c(dir.path(), "");
  navigator::go(ScreenId::leaderboard);
  c.headless.step(0.2);
  Json tree = c.headless.tree();
  EXPECT_EQ(labelText(tree, "nameLabel"), "No server is set");
  // A tap on the name opens no entry without a server.
  c.headless.tap(384, 975 * 1024.0f / 1136.0f);
  EXPECT_EQ(labelText(c.headless.tree(), "nameLabel"), "No server is set");
}

}  // namespace
