#include "app/online.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <variant>

#include "app/game_records.h"
#include "app/mode_catalog.h"
#include "engine/core/civil_date.h"
#include "engine/core/engine.h"
#include "engine/core/options.h"
#include "engine/headless/headless.h"
#include "engine/net/http.h"
#include "engine/store/store.h"

namespace {

using Json = nlohmann::json;

constexpr double kFirstWait = 2;
constexpr double kLongestWait = 60;
constexpr int kTopOfToday = 20;

struct State {
  bool sending = false;       ///< a registration, a rename or a run is in flight
  std::int64_t inFlight = 0;  ///< the submission on its way, 0 for none
  double retryAt = 0;         ///< director time before which nothing is sent again
  double wait = kFirstWait;   ///< the next wait after a passing failure
  bool offline = false;       ///< the last try got no answer, or a passing refusal
  std::string scheduleRead;   ///< the server whose runs' saved waits retryAt took up
  std::string wantedName;     ///< a rename asked for, not yet sent
  std::string nameProblem;
  std::vector<BoardView> boards;
  int boardsReading = 0;
  int sent = 0;  ///< this run's runs the server took
  std::function<void()> onChange;
};
State state;

constexpr auto whole = engine::cellOf<std::int64_t>;
constexpr auto text = engine::cellOf<std::string>;

double now() {
  return engine::director().time();
}

void changed() {
  if (state.onChange) state.onChange();
}

std::optional<engine::TableRow> account(const std::string& server) {
  for (const engine::TableRow& row : engine::store().rows(kOnlineTable))
    if (const std::string* s = text(row, "server"); s && *s == server) return row;
  return std::nullopt;
}

std::string token(const engine::TableRow& row) {
  const std::string* t = text(row, "token");
  return t ? *t : std::string();
}

/// The account's row for the server, made when missing.
std::int64_t accountRow(const std::string& server) {
  if (std::optional<engine::TableRow> row = account(server)) return *whole(*row, "rowid");
  return engine::store().insertRow(kOnlineTable, {{"server", server}, {"chosen", std::int64_t{0}}});
}

/// The server's reason for a refusal, from its `{"error": …}` body.
std::string reasonOf(const engine::HttpResponse& r) {
  if (r.status == 0) return r.error.empty() ? "no answer" : r.error;
  Json j = Json::parse(r.body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"].get<std::string>();
  return "the server answered " + std::to_string(r.status);
}

/// No answer, or one that says "later": the server down or busy, a rate limit, a proxy in
/// between that knows no such address yet.
bool passing(int status) {
  return status == 0 || status >= 500 || status == 429 || status == 408 || status == 404 || status == 403;
}

void answered() {
  state.offline = false;
  state.wait = kFirstWait;
  state.retryAt = 0;
}

/// The wait after a run's `tries`-th passing failure: 2 s, doubling to a minute.
double waitAfter(std::int64_t tries) {
  double wait = kFirstWait;
  for (std::int64_t i = 1; i < tries && wait < kLongestWait; ++i) wait *= 2;
  return std::min(wait, kLongestWait);
}

void failedFor(double wait) {
  state.offline = true;
  state.retryAt = now() + wait;
  state.wait = std::min(wait * 2, kLongestWait);
}

void failedForNow() {
  failedFor(state.wait);
}

bool refusedForGood(const engine::TableRow& run) {
  return whole(run, "refused_at") != nullptr;
}

/// The runs still to send to `server`, oldest first.
std::vector<engine::TableRow> waitingRuns(const std::string& server) {
  std::vector<engine::TableRow> runs;
  for (engine::TableRow& run : engine::store().rows(kSubmissionsTable)) {
    const std::string* to = text(run, "server");
    if (to && *to == server && !refusedForGood(run)) runs.push_back(std::move(run));
  }
  return runs;
}

/// Takes up the waits an earlier run of the game left in the save, once a server: a restart
/// sends nothing before the time the last passing failure set.
void readSchedule(const std::string& server) {
  if (state.scheduleRead == server) return;
  state.scheduleRead = server;
  std::int64_t latest = 0, tries = 0;
  for (const engine::TableRow& run : waitingRuns(server)) {
    if (const std::int64_t* at = whole(run, "next_try_at")) latest = std::max(latest, *at);
    if (const std::int64_t* n = whole(run, "tries")) tries = std::max(tries, *n);
  }
  std::int64_t left = latest - engine::wallClock();
  if (left <= 0) return;
  state.offline = true;
  state.retryAt = now() + static_cast<double>(left);
  state.wait = waitAfter(tries + 1);
}

/// A passing failure of a run: its try counted with its reason, and the time before which
/// neither it nor any other run to its server goes, kept in the save for a restart.
void runWaits(const std::string& server, std::int64_t rowid, std::int64_t tries, const std::string& reason) {
  double wait = waitAfter(tries + 1);
  failedFor(wait);
  std::int64_t next = engine::wallClock() + static_cast<std::int64_t>(std::ceil(wait));
  engine::Store& store = engine::store();
  store.updateRow(kSubmissionsTable, rowid,
                  {{"tries", tries + 1}, {"next_try_at", next}, {"reason", reason}});
  // "Later" is the server's word for all its runs: after a restart none goes before it.
  for (const engine::TableRow& run : waitingRuns(server)) {
    std::int64_t id = *whole(run, "rowid");
    const std::int64_t* at = whole(run, "next_try_at");
    if (id != rowid && (!at || *at < next)) store.updateRow(kSubmissionsTable, id, {{"next_try_at", next}});
  }
}

engine::HttpRequest request(const std::string& method, const std::string& path, const std::string& body = {},
                            const std::string& bearer = {}) {
  engine::HttpRequest r;
  r.method = method;
  r.url = online::server() + path;
  r.body = body;
  if (!bearer.empty()) r.headers.push_back({"Authorization", "Bearer " + bearer});
  return r;
}

void send(engine::HttpRequest r, std::function<void(engine::HttpResponse)> done) {
  engine::HttpClient* http = engine::Engine::current().http();
  if (!http) return;
  http->send(std::move(r), std::move(done));
}

/// True while the account's token was handed out again after the server forgot the one
/// before, and the server has taken nothing with it yet.
bool renewed(const engine::TableRow& row) {
  const std::int64_t* r = whole(row, "renewed");
  return r && *r;
}

/// True when the account's row (by rowid) holds a token handed out again already.
bool renewedNow(std::int64_t rowid) {
  for (const engine::TableRow& row : engine::store().rows(kOnlineTable))
    if (*whole(row, "rowid") == rowid) return renewed(row);
  return false;
}

/// The server took a call with the token: it works, and a later 401 may register again.
void tokenWorks(const std::string& server) {
  std::optional<engine::TableRow> row = account(server);
  if (row && (renewed(*row) || text(*row, "problem")))
    engine::store().updateRow(kOnlineTable, *whole(*row, "rowid"),
                              {{"renewed", std::int64_t{0}}, {"problem", engine::Cell()}});
}

/// `renewal`: the server forgot the player's token, and the name is registered again.
void registerPlayer(const std::string& server, std::int64_t rowid, const std::string& name, bool renewal) {
  state.sending = true;
  send(request("POST", "/api/players", Json{{"name", name}}.dump()),
       [server, rowid, name, renewal](engine::HttpResponse r) {
         state.sending = false;
         if (r.status == 201) {
           Json j = Json::parse(r.body, nullptr, false);
           if (j.is_object() && j.contains("token") && j["token"].is_string()) {
             answered();
             engine::store().updateRow(kOnlineTable, rowid,
                                       {{"name", j.value("name", name)},
                                        {"player", j.value("id", std::int64_t{0})},
                                        {"token", j["token"].get<std::string>()},
                                        {"problem", engine::Cell()}});
             engine::store().flush();
             state.nameProblem.clear();
             engine::log("online: playing on %s as %s", server.c_str(), j.value("name", name).c_str());
             // The boards shown read again with the player's own places.
             if (!state.boards.empty()) online::refreshBoards();
           } else {
             failedForNow();
           }
         } else if (passing(r.status)) {
           failedForNow();
         } else if (renewal) {
           // The player the server forgot still holds the name there, or another took it
           // since: it cannot be kept. The runs wait for the name the player chooses now,
           // and the leaderboard says why until then, across restarts.
           answered();
           std::string why = reasonOf(r);
           engine::store().updateRow(kOnlineTable, rowid,
                                     {{"name", engine::Cell()},
                                      {"renewed", std::int64_t{0}},
                                      {"problem", "Your name " + name + " could not be kept: " + why}});
           engine::store().flush();
           engine::log("online: the server forgot the player %s, whose name could not be kept: %s",
                       name.c_str(), why.c_str());
         } else {
           answered();
           // Taken or unfit: the player chooses again.
           state.nameProblem = reasonOf(r);
           engine::store().updateRow(kOnlineTable, rowid, {{"name", engine::Cell()}});
           engine::store().flush();
         }
         changed();
       });
}

void renamePlayer(std::int64_t rowid, const std::string& bearer, const std::string& name) {
  state.sending = true;
  send(request("PATCH", "/api/players/me", Json{{"name", name}}.dump(), bearer), [rowid, name](
                                                                                     engine::HttpResponse r) {
    state.sending = false;
    if (r.status == 200) {
      answered();
      tokenWorks(online::server());
      state.wantedName.clear();
      state.nameProblem.clear();
      Json j = Json::parse(r.body, nullptr, false);
      engine::store().updateRow(kOnlineTable, rowid,
                                {{"name", j.is_object() ? j.value("name", name) : name}});
      engine::store().flush();
    } else if (r.status == 401 && !renewedNow(rowid)) {
      // The server forgot the player: the name asked for is registered in its place,
      // once, after a wait, as after a run's 401.
      failedForNow();
      state.wantedName.clear();
      engine::store().updateRow(kOnlineTable, rowid,
                                {{"token", engine::Cell()}, {"renewed", std::int64_t{1}}, {"name", name}});
      engine::store().flush();
    } else if (passing(r.status)) {
      failedForNow();
    } else {
      answered();
      state.wantedName.clear();
      state.nameProblem = reasonOf(r);
    }
    changed();
  });
}

void sendRun(const std::string& server, std::int64_t rowid, const std::string& bearer,
             const std::string& recording, std::int64_t score, std::int64_t tries) {
  state.sending = true;
  state.inFlight = rowid;
  send(request("POST", "/api/runs", Json{{"recording", recording}, {"score", score}}.dump(), bearer),
       [server, rowid, tries](engine::HttpResponse r) {
         state.sending = false;
         state.inFlight = 0;
         engine::Store& store = engine::store();
         if (r.status == 200 || r.status == 201) {
           // Taken (201), or taken before and known by its digest (200: the answer to an
           // earlier try was lost): either way the server holds it once, and it leaves.
           answered();
           store.removeRow(kSubmissionsTable, rowid);
           ++state.sent;
           tokenWorks(server);
         } else if (r.status == 401) {
           // The server knows the token no more (its players were started afresh): the run
           // waits, and the name is registered again once, after the wait. A token handed out
           // again and refused as well is kept: registering once more would only make yet
           // another player, so the runs wait with it until the server takes it.
           runWaits(server, rowid, tries, reasonOf(r));
           if (std::optional<engine::TableRow> row = account(server)) {
             std::int64_t id = *whole(*row, "rowid");
             if (!renewed(*row))
               store.updateRow(kOnlineTable, id, {{"token", engine::Cell()}, {"renewed", std::int64_t{1}}});
             else if (!text(*row, "problem"))
               store.updateRow(
                   kOnlineTable, id,
                   {{"problem", std::string("The server refuses this player's token: runs wait")}});
           }
         } else if (passing(r.status)) {
           runWaits(server, rowid, tries, reasonOf(r));
         } else {
           // A reason the run can never pass (a forged or stale recording, another version):
           // sending it again would change nothing. It stays, with the reason, never sent again.
           answered();
           std::string why = reasonOf(r);
           store.updateRow(kSubmissionsTable, rowid,
                           {{"tries", tries + 1}, {"refused_at", engine::wallClock()}, {"reason", why}});
           engine::log("online: a run was refused for good: %s", why.c_str());
         }
         store.flush();
         changed();
       });
}

/// The day whose board is today's: the daily's own day (the UTC date, or --date).
std::string today() {
  return engine::dateText(engine::Engine::current().today());
}

std::optional<BoardEntry> entryOf(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  BoardEntry e;
  if (j.contains("rank") && j["rank"].is_number_integer()) e.rank = j["rank"].get<std::int64_t>();
  if (j.contains("score") && j["score"].is_number_integer()) e.score = j["score"].get<std::int64_t>();
  e.name = j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>() : std::string();
  e.me = j.value("me", false);
  return e;
}

Json entryJson(const BoardEntry& e) {
  return {{"rank", e.rank ? Json(*e.rank) : Json(nullptr)},
          {"name", e.name},
          {"score", e.score ? Json(*e.score) : Json(nullptr)},
          {"me", e.me}};
}

}  // namespace

namespace online {

std::string server() {
  if (!engine::Engine::exists()) return {};
  std::string given = engine::Engine::current().serverUrl();
  if (!given.empty()) return given;
  return chosenServer();
}

std::string chosenServer() {
  if (!engine::Engine::exists()) return {};
  for (const engine::TableRow& row : engine::store().rows(kOnlineTable)) {
    const std::int64_t* chosen = whole(row, "chosen");
    const std::string* s = text(row, "server");
    if (chosen && *chosen && s && (s->starts_with("http://") || s->starts_with("https://"))) return *s;
  }
  return {};
}

void chooseServer(const std::string& server) {
  engine::Store& store = engine::store();
  store.transaction([&] {
    bool found = false;
    for (const engine::TableRow& row : store.rows(kOnlineTable)) {
      const std::string* s = text(row, "server");
      const std::int64_t* chosen = whole(row, "chosen");
      bool mine = !server.empty() && s && *s == server;
      found = found || mine;
      if ((chosen && *chosen) != mine)
        store.updateRow(kOnlineTable, *whole(row, "rowid"), {{"chosen", std::int64_t{mine}}});
    }
    if (!server.empty() && !found)
      store.insertRow(kOnlineTable, {{"server", server}, {"chosen", std::int64_t{1}}});
  });
  // Another server's boards and waits are not this one's.
  state.boards.clear();
  state.retryAt = 0;
  state.offline = false;
  state.wait = kFirstWait;
  state.scheduleRead.clear();
  changed();
}

int runServerSetting(const engine::Options& options, const char* program) {
  engine::Headless headless(options);
  // As the game's launch does before anything is written.
  engine::store().upgrade(progressSchema());
  chooseServer(options.setServer.value_or(std::string()));
  if (!engine::flushBeforeExit(engine::store(), program)) return 1;
  std::string now = chosenServer();
  std::printf("online boards: %s\n", now.empty() ? "none (nothing is sent)" : now.c_str());
  return 0;
}

std::string playerName() {
  std::string s = server();
  if (s.empty()) return {};
  std::optional<engine::TableRow> row = account(s);
  const std::string* name = row ? text(*row, "name") : nullptr;
  return name ? *name : std::string();
}

bool hasAccount() {
  std::string s = server();
  std::optional<engine::TableRow> row = s.empty() ? std::nullopt : account(s);
  return row && !token(*row).empty() && !playerName().empty();
}

void chooseName(const std::string& name) {
  std::string s = server();
  if (s.empty()) {
    state.nameProblem = "no server is set";
    changed();
    return;
  }
  state.nameProblem.clear();
  std::int64_t rowid = accountRow(s);
  std::optional<engine::TableRow> row = account(s);
  if (row && !token(*row).empty()) {
    state.wantedName = name;
  } else {
    engine::store().updateRow(kOnlineTable, rowid, {{"name", name}});
    engine::store().flush();
  }
  // A choice is the player's own: try at once, whatever wait a failure set.
  readSchedule(s);
  state.retryAt = 0;
  pump();
  changed();
}

std::string nameProblem() {
  if (!state.nameProblem.empty()) return state.nameProblem;
  std::string s = server();
  std::optional<engine::TableRow> row = s.empty() ? std::nullopt : account(s);
  const std::string* saved = row ? text(*row, "problem") : nullptr;
  return saved ? *saved : std::string();
}

std::int64_t queueRun(const std::string& recording, std::int64_t score) {
  std::string s = server();
  if (s.empty()) return 0;
  return engine::store().insertRow(kSubmissionsTable, {{"server", s},
                                                       {"score", score},
                                                       {"recording", recording},
                                                       {"tries", std::int64_t{0}},
                                                       {"added_at", engine::wallClock()}});
}

std::int64_t updateRun(std::int64_t rowid, const std::string& recording, std::int64_t score) {
  // On its way it may be taken already, and once taken it has left the table (or stays,
  // refused): the newer run follows it as a run of its own.
  if (rowid != state.inFlight)
    for (const engine::TableRow& run : engine::store().rows(kSubmissionsTable))
      if (*whole(run, "rowid") == rowid && !refusedForGood(run) &&
          engine::store().updateRow(kSubmissionsTable, rowid, {{"recording", recording}, {"score", score}}))
        return rowid;
  return queueRun(recording, score);
}

SubmissionCounts submissionCounts() {
  SubmissionCounts c;
  for (const engine::TableRow& run : engine::store().rows(kSubmissionsTable))
    ++(refusedForGood(run) ? c.refused : c.waiting);
  c.sent = state.sent;
  return c;
}

void pump() {
  if (!engine::Engine::exists()) return;
  engine::HttpClient* http = engine::Engine::current().http();
  if (!http) return;
  http->poll();
  std::string s = server();
  if (s.empty()) return;
  readSchedule(s);
  if (state.sending || now() < state.retryAt) return;
  std::optional<engine::TableRow> row = account(s);
  const std::string* name = row ? text(*row, "name") : nullptr;
  // Runs wait until the player has chosen a name.
  if (!row || !name || name->empty()) return;
  std::int64_t rowid = *whole(*row, "rowid");
  std::string bearer = token(*row);
  if (bearer.empty()) return registerPlayer(s, rowid, *name, renewed(*row));
  if (!state.wantedName.empty()) return renamePlayer(rowid, bearer, state.wantedName);
  for (const engine::TableRow& run : waitingRuns(s)) {
    const std::string* recording = text(run, "recording");
    const std::int64_t* score = whole(run, "score");
    const std::int64_t* tries = whole(run, "tries");
    if (!recording || !score) continue;
    return sendRun(s, *whole(run, "rowid"), bearer, *recording, *score, tries ? *tries : 0);
  }
}

void refreshBoards() {
  state.boards.clear();
  std::string s = server();
  if (s.empty()) return changed();
  std::vector<std::string> names = {"daily/" + today()};
  for (const ModeEntry& mode : modeCatalog()) {
    if (mode.levels)
      for (int level = 1; level <= mode.levels; ++level)
        names.push_back(std::string("mode/") + mode.word + "/" + std::to_string(level));
    else
      names.push_back(std::string("mode/") + mode.word);
  }
  std::optional<engine::TableRow> row = account(s);
  std::string bearer = row ? token(*row) : std::string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    BoardView view;
    view.board = names[i];
    state.boards.push_back(std::move(view));
    std::string path = "/api/boards/" + names[i] + "?limit=" + std::to_string(i == 0 ? kTopOfToday : 1);
    if (!bearer.empty()) path += "&around=me";
    ++state.boardsReading;
    send(request("GET", path, {}, bearer), [i, board = names[i]](engine::HttpResponse r) {
      --state.boardsReading;
      if (i >= state.boards.size() || state.boards[i].board != board) return;  // read again since
      BoardView& view = state.boards[i];
      Json j = r.status == 200 ? Json::parse(r.body, nullptr, false) : Json();
      if (!j.is_object()) {
        view.problem = r.status == 0 ? "No answer from the server" : reasonOf(r);
        if (passing(r.status)) state.offline = true;
        return changed();
      }
      if (state.offline) {
        // The server answers again: what waited goes now.
        answered();
      }
      view.loaded = true;
      view.players = j.value("players", std::int64_t{0});
      for (const Json& e : j.value("top", Json::array()))
        if (std::optional<BoardEntry> entry = entryOf(e)) view.top.push_back(*entry);
      if (j.contains("me")) view.me = entryOf(j["me"]);
      changed();
    });
  }
  changed();
}

const std::vector<BoardView>& boards() {
  return state.boards;
}

std::string status() {
  if (server().empty()) return "no server";
  if (state.offline) return "offline";
  if (state.sending || state.boardsReading > 0) return "busy";
  return "idle";
}

void setOnChange(std::function<void()> f) {
  state.onChange = std::move(f);
}

std::string leaderboardReply() {
  Json reply;
  std::string s = server();
  reply["server"] = s.empty() ? Json(nullptr) : Json(s);
  reply["status"] = status();
  reply["name"] = playerName().empty() ? Json(nullptr) : Json(playerName());
  reply["registered"] = hasAccount();
  reply["nameProblem"] = nameProblem();
  SubmissionCounts c = submissionCounts();
  reply["submissions"] = {{"waiting", c.waiting}, {"sent", c.sent}, {"refused", c.refused}};
  Json list = Json::array();
  for (const BoardView& b : state.boards) {
    Json view = {{"board", b.board}, {"loaded", b.loaded}, {"players", b.players}};
    if (!b.problem.empty()) view["problem"] = b.problem;
    Json top = Json::array();
    for (const BoardEntry& e : b.top) top.push_back(entryJson(e));
    view["top"] = std::move(top);
    view["me"] = b.me ? entryJson(*b.me) : Json(nullptr);
    list.push_back(std::move(view));
  }
  reply["boards"] = std::move(list);
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void reset() {
  state = State();
}

}  // namespace online
