// The game as a client of the online boards, where no server answers: the command line's
// server, runs kept in the save while nothing takes them, the waits between tries in virtual
// time, the token's table shown nowhere, the leaderboard screen's name entry.

#include "app/online.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/navigator.h"
#include "engine/net/http.h"
#include "launch_fixture.h"
#include "menus/leaderboard_screen.h"
#include "tree_walk.h"

namespace {

using Json = nlohmann::json;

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

TEST(OnlineClient, OfflineRunsWaitAndTriesWaitLongerEachTime) {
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
  // A new run of the game finds the name chosen.
  launch::restartGlobals();
  Client again(dir.path(), server);
  EXPECT_EQ(again.leaderboard()["name"], "tester");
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

std::string labelText(const Json& tree, const std::string& name) {
  const Json* node = proof::findNamed(tree, name);
  return node ? node->value("text", "") : std::string("(none)");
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
