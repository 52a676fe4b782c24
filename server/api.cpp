/*
 * Answers the HTTP API for players, runs and ranked boards. PostgreSQL holds the lasting records
 * and Redis the ranks; a board Redis cannot serve is read from the database. `handle` routes each
 * request: a run is verified, stored and then ranked, while a board read may also go through
 * `quickBoard` and `quickAnswer`, which ask the database nothing. Pages, tops, names and token
 * hashes are kept in this process under mutexes, and a generation number stops a read begun before
 * a change from being kept after it. `mendRanks` and `refreshNames` are the upkeep of the ranks
 * and names.
 */
#include "server/api.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/daily_rule.h"
#include "app/game_records.h"
#include "engine/record/json_lines.h"
#include "server/database.h"
#include "server/names.h"
#include "server/ranks.h"
#include "server/verifier_pool.h"

namespace server {

namespace {

using Json = nlohmann::json;
constexpr int kDeepestBody = 8;

// Bytes that are not valid UTF-8 become the replacement character; with the library's default
// handler `dump` would throw on them.
Response answer(int status, Json body) {
  return {status, body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"};
}
Response error(int status, const std::string& why) {
  return answer(status, {{"error", why}});
}

// Two digits a byte, the high half first: the byte 10 gives "0a".
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

/// The player the bearer token names, or the response that refuses the call.
std::optional<Player> authorised(Database& db, const Request& r, Response& refusal) {
  constexpr std::string_view prefix = "Bearer ";
  if (r.authorization.compare(0, prefix.size(), prefix) != 0) {
    refusal = error(401, "this call needs the player's token (Authorization: Bearer TOKEN)");
    return std::nullopt;
  }
  // Refused before the token is looked up, so over plain HTTP a known and an unknown token get the
  // same answer.
  if (!r.secure) {
    refusal = error(403, "a token is taken only over HTTPS");
    return std::nullopt;
  }
  std::string token = r.authorization.substr(prefix.size());
  // The lookup goes by the token's hash, the same form `createPlayer` hands to the database.
  std::optional<Player> player = db.playerByToken(sha256(token));
  if (!player) refusal = error(401, "the token names no player");
  return player;
}

/// The mode a board ranks, by its word ("mode/classic/2" → classic); 0 for none.
int boardMode(std::string_view board) {
  if (board.rfind("mode/", 0) != 0) return 0;
  std::string_view rest = board.substr(5);
  std::string_view word = rest.substr(0, rest.find('/'));
  // Numbers 1 to 63 are tried; one without a word gives null and is passed over.
  for (int m = 1; m < 64; ++m)
    if (modeWord(m) && word == modeWord(m)) return m;
  return 0;
}

/// The mode a board ranks: a daily's is its day's by the rule.
int rankedMode(std::string_view board) {
  if (board.rfind("daily/", 0) != 0) return boardMode(board);
  std::optional<engine::CivilDate> date = engine::parseDate(board.substr(6));
  if (!date) return 0;
  std::string word = dailyChallenge(*date).mode;
  for (int m = 1; m < 64; ++m)
    if (modeWord(m) && word == modeWord(m)) return m;
  return 0;
}

/// True when the board shows times (its rank scores are the scores negated).
bool showsTimes(std::string_view board) {
  int mode = rankedMode(board);
  return mode && modeIsTimed(mode);
}

// Undoes the negation `submitRun` applies where lower wins: a rank score of -420 is shown as 420.
int shownScore(bool times, std::int64_t rankScore) {
  return static_cast<int>(times ? -rankScore : rankScore);
}

/// Entries in order with their ranks: ties share the better one's rank.
Json rankedEntries(const std::vector<Entry>& entries, std::int64_t firstRank, bool times,
                   std::optional<std::int64_t> me) {
  Json out = Json::array();
  std::int64_t rank = firstRank;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A new score takes its place in the list, not the next number: with `firstRank` 1, rank
    // scores 50, 50, 40 get ranks 1, 1, 3.
    if (i > 0 && entries[i].rankScore != entries[i - 1].rankScore) rank = firstRank + std::int64_t(i);
    Json e = {{"rank", rank}, {"name", entries[i].name}, {"score", shownScore(times, entries[i].rankScore)}};
    if (me && entries[i].player == *me) e["me"] = true;
    out.push_back(std::move(e));
  }
  return out;
}

/// The limit a board read asks for (20 unless said); nullopt when it is not 1 to 100.
std::optional<int> boardLimit(std::string_view query) {
  int limit = 20;
  if (std::string l = queryValue(query, "limit"); !l.empty()) {
    // The whole value must be the number: "20x" stops short of the end and is refused, as are 0
    // and 101. An empty value counts as not given and leaves 20.
    auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), limit);
    if (ec != std::errc() || end != l.data() + l.size() || limit < 1 || limit > 100) return std::nullopt;
  }
  return limit;
}

/// A request's path and query.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
  return {path, query};
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Unpacks, checks the depth and parses, in that order. The first step to fail fills `refusal` and
// returns nothing, so a caller can send `refusal` as it stands.
std::optional<nlohmann::json> readBody(const Request& r, Response& refusal) {
  std::string inflated;
  std::string_view body = r.body;
  if (r.contentEncoding == "gzip") {
    if (!gunzip(r.body, inflated, kLargestInflated)) {
      refusal = error(400, "the body is not gzip or inflates past 4 MiB");
      return std::nullopt;
    }
    body = inflated;
  } else if (!r.contentEncoding.empty() && r.contentEncoding != "identity") {
    refusal = error(415, "the body may be sent plain or gzip-encoded only");
    return std::nullopt;
  }
  // Measured on the text before parsing, so a body past the depth is never built into a tree.
  if (engine::jsonNestedDeeperThan(body, kDeepestBody)) {
    refusal = error(400, "the body is nested too deeply");
    return std::nullopt;
  }
  // With exceptions off a syntax error comes back as a discarded value, so bad input gets the 400
  // below and not the 500 of `handle`.
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    refusal = error(400, "the body is not a JSON object");
    return std::nullopt;
  }
  return j;
}

// Returns the value of the first pair with that name, without percent-decoding. A missing name,
// "limit" and "limit=" all give an empty string, so callers cannot tell them apart.
std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // Drops the pair together with its "&"; the minimum covers the last pair, which has none after
    // it.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.substr(0, pair.find('=')) == name)
      return std::string(pair.find('=') == std::string_view::npos ? "" : pair.substr(pair.find('=') + 1));
  }
  return {};
}

bool validBoard(std::string_view board) {
  if (board.rfind("daily/", 0) == 0) return engine::parseDate(board.substr(6)).has_value();
  int mode = boardMode(board);
  if (!mode) return false;
  // What follows the word, 5 being the length of "mode/": "mode/classic/2" leaves "/2". A mode
  // with levels needs exactly a slash and a digit from 1 to 4; one without levels must leave
  // nothing.
  std::string_view rest = board.substr(5 + std::string_view(modeWord(mode)).size());
  if (!modeHasLevels(mode)) return rest.empty();
  return rest.size() == 2 && rest[0] == '/' && rest[1] >= '1' && rest[1] <= '4';
}

// Inflates in pieces of 16 KiB and checks the limit after each, so `out` passes it by less than
// one piece before the loop ends. Success needs the end of the stream, a size within the limit and
// no input left over, so bytes after the first gzip member make it fail.
bool gunzip(std::string_view in, std::string& out, std::size_t limit) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer in place of its own.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char buffer[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > limit) break;
    // Input used up with room left in the buffer means the end cannot come. With a full buffer
    // more output may be pending, so the loop goes round again.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // cut short
  }
  bool whole = rc == Z_STREAM_END && out.size() <= limit && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// Returns the 32 raw bytes of the digest, not hex text.
std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

Api::Api(Database& db, Ranks& ranks, VerifierPool* verifiers, std::string version)
    : db_(db), ranks_(ranks), verifiers_(verifiers), version_(std::move(version)) {}

Response Api::handle(const Request& r) {
  std::string_view target = r.target;
  std::string_view path = target.substr(0, target.find('?'));
  std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
  // The handler comes as a lambda, so it runs only once the method has matched; otherwise the
  // answer is 405.
  auto only = [&](std::initializer_list<const char*> methods, auto&& f) -> Response {
    for (const char* m : methods)
      if (r.method == m) return f();
    return error(405, "this address does not take " + r.method);
  };
  try {
    if (path == "/api/players") return only({"POST"}, [&] { return createPlayer(r); });
    if (path == "/api/players/me")
      return r.method == "GET" ? me(r) : only({"PATCH", "PUT"}, [&] { return rename(r); });
    if (path == "/api/runs") return only({"POST"}, [&] { return submitRun(r); });
    if (path.rfind("/api/boards/", 0) == 0)
      return only({"GET"}, [&] { return board(r, path.substr(12), query); });
    return error(404, "no such address");
  } catch (const Unavailable& e) {
    return error(503, "the database is unavailable; try again");
  } catch (const std::exception& e) {
    // The cause goes to the log alone; the caller gets a fixed text.
    std::fprintf(stderr, "tunepop-server: %s %s: %s\n", r.method.c_str(), std::string(path).c_str(),
                 e.what());
    return error(500, "the server failed; try again");
  }
}

Response Api::createPlayer(const Request& r) {
  if (!r.secure) return error(403, "a token is handed out only over HTTPS");
  Response refusal;
  std::optional<Json> body = readBody(r, refusal);
  if (!body) return refusal;
  auto name = body->find("name");
  if (name == body->end() || !name->is_string()) return error(400, "the body needs a \"name\"");
  PlayerName checked = checkName(name->get<std::string>());
  if (!checked.fault.empty()) return error(422, checked.fault);
  // 32 random bytes become a token of 64 hex digits. The database gets only its hash, so the token
  // cannot be read back later: this reply is where the player receives it.
  unsigned char secret[32];
  if (RAND_bytes(secret, sizeof secret) != 1) return error(500, "the server cannot make a token");
  std::string token = hex(std::string_view(reinterpret_cast<char*>(secret), sizeof secret));
  std::optional<std::int64_t> id = db_.createPlayer(checked.display, checked.key, sha256(token));
  if (!id) return error(409, "that name is taken");
  return answer(201, {{"id", *id}, {"name", checked.display}, {"token", token}});
}

Response Api::me(const Request& r) {
  Response refusal;
  std::optional<Player> player = authorised(db_, r, refusal);
  if (!player) return refusal;
  return answer(200, {{"id", player->id}, {"name", player->name}});
}

Response Api::rename(const Request& r) {
  Response refusal;
  std::optional<Player> player = authorised(db_, r, refusal);
  if (!player) return refusal;
  std::optional<Json> body = readBody(r, refusal);
  if (!body) return refusal;
  auto name = body->find("name");
  if (name == body->end() || !name->is_string()) return error(400, "the body needs a \"name\"");
  PlayerName checked = checkName(name->get<std::string>());
  if (!checked.fault.empty()) return error(422, checked.fault);
  if (!db_.rename(player->id, checked.display, checked.key)) return error(409, "that name is taken");
  // Every process shows the new name from its next read on (or within seconds, should
  // Redis miss this).
  ranks_.namesChanged();
  forgetBoards();  // after the names' version: a read begun since has the new one
  return answer(200, {{"id", player->id}, {"name", checked.display}});
}

// Redis comes first and the database's note second. When Redis does not take the score the note is
// not made, which leaves the pair for `mendRanks` to try again.
bool Api::rankBoard(const std::string& board, std::int64_t player, std::int64_t rankScore) {
  if (!ranks_.raise(board, player, rankScore)) return false;
  db_.ranked(board, player);
  return true;
}

Response Api::submitRun(const Request& r) {
  Response refusal;
  std::optional<Player> player = authorised(db_, r, refusal);
  if (!player) return refusal;
  std::optional<Json> body = readBody(r, refusal);
  if (!body) return refusal;
  auto recording = body->find("recording");
  auto score = body->find("score");
  if (recording == body->end() || !recording->is_string())
    return error(400, "the body needs a \"recording\": the run's recording as text");
  if (score == body->end() || !score->is_number_integer())
    return error(400, "the body needs a \"score\": the whole number the run claims");
  // Redis decides whether the player may send a run now. Without an answer from it the age of the
  // player's last run in the database decides, and a player with no run yet is let in. This stands
  // before `verify`, so a refused run costs no verification.
  std::optional<bool> admitted = ranks_.admit(player->id);
  if (!admitted) {
    std::optional<double> since = db_.sinceLastRun(player->id);
    admitted = !since || *since >= 1.0;
  }
  if (!*admitted) return error(429, "one run a second a player");
  if (!verifiers_) return error(503, "this server verifies no runs");
  const std::string& text = recording->get_ref<const std::string&>();
  Verdict verdict;
  try {
    verdict = verifiers_->verify(text, score->get<std::int64_t>(), nowSeconds());
  } catch (const std::runtime_error&) {
    return error(503, "no verifier answered; try again");
  }
  if (!verdict.verified) return error(422, verdict.reason);
  // Boards rank the higher rank score first, so a score where lower wins is negated: 420 becomes
  // -420 and stands above -500.
  std::int64_t rankScore = verdict.lowerWins ? -std::int64_t(verdict.score) : verdict.score;
  // The hash of the recording identifies the run. Sent again by the same player it is answered
  // with 200 and "again"; sent by another player it gets 409.
  Stored stored =
      db_.storeRun(sha256(text), player->id, verdict.board, verdict.score, rankScore, version_, text);
  if (stored == Stored::OtherPlayer) return error(409, "this run was sent by another player");
  // The best may be an earlier run, so the ranking and the reply's rank go by it and not by the
  // run just sent.
  std::optional<Entry> best = db_.best(verdict.board, player->id);
  if (!best) return error(500, "the run was stored but its best cannot be read; try again");
  // The score is raised even on a board not yet built, but ranks are read from Redis only once it
  // is, since an unfinished set may lack players. If either number is missing below, both are read
  // from the database, so rank and count come from one source.
  bool inRedis = rankBoard(verdict.board, player->id, best->rankScore) && ranks_.built(verdict.board) == true;
  forgetBoards();  // this process shows the run from its next read on
  std::optional<std::int64_t> better = inRedis ? ranks_.better(verdict.board, best->rankScore) : std::nullopt;
  std::optional<std::int64_t> count = inRedis ? ranks_.count(verdict.board) : std::nullopt;
  if (!better || !count) {
    better = db_.better(verdict.board, best->rankScore);
    count = db_.players(verdict.board);
  }
  Json boards = Json::array();
  boards.push_back(
      {{"board", verdict.board}, {"best", best->score}, {"rank", *better + 1}, {"players", *count}});
  return answer(stored == Stored::New ? 201 : 200, {{"verified", true},
                                                    {"score", verdict.score},
                                                    {"stored", stored == Stored::New ? "new" : "again"},
                                                    {"boards", boards}});
}

// Tries the kept page, then Redis, then PostgreSQL. A read around a player passes over the kept
// page, as its body is that player's own, and `afresh` passes over it so that a refresh reads
// anew.
Response Api::board(const Request& r, std::string_view name, std::string_view query, bool afresh) {
  std::string board(name);
  if (!validBoard(board)) return error(404, "no such board");
  std::optional<int> limit = boardLimit(query);
  if (!limit) return error(400, "limit is a whole number from 1 to 100");
  std::optional<Player> me;
  std::string around = queryValue(query, "around");
  if (!around.empty()) {
    if (around != "me") return error(400, "around takes only \"me\"");
    Response refusal;
    me = authorised(db_, r, refusal);
    if (!me) return refusal;
    // Tokens never change: the next read by this one may be answered without PostgreSQL.
    std::lock_guard lock(tokensMutex_);
    // Emptied whole at 100000 tokens to bound the memory. A forgotten token costs only a slower
    // read: `quickBoard` gives way until this method has seen it again.
    if (tokens_.size() >= 100000) tokens_.clear();
    tokens_[sha256(r.authorization.substr(7))] = me->id;
  }
  auto began = std::chrono::steady_clock::now();
  if (!me && !afresh)
    if (std::shared_ptr<const std::string> fresh = freshBoard(r.target))
      return {200, *fresh, "application/json"};
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(pagesMutex_);
    // Noted before the ranks are read. If `forgetBoards` runs during the read the numbers differ,
    // and `keepBoard` then drops a result that may show the old state.
    generation = pagesGeneration_;
  }
  std::optional<std::int64_t> meId = me ? std::optional<std::int64_t>(me->id) : std::nullopt;
  bool times = showsTimes(board);

  std::optional<std::string> body;
  std::vector<Entry> shown;
  bool fromRedis = false;
  std::optional<Ranks::Page> page = ranks_.page(board, *limit, meId, kAround);
  if (page && page->built) {
    body = fromRanks(board, *page, meId, /*mayAsk=*/true, nullptr, &shown);
    fromRedis = body.has_value();
  } else {
    // Redis gave no page or has not built this board; `mendRanks` takes the name from here and
    // looks into rebuilding it.
    std::lock_guard lock(wantedMutex_);
    wanted_.insert(board);
  }
  if (!body) {
    std::optional<Json> reply;
    // PostgreSQL is the truth: the same answer, slower, while Redis is away or rebuilt.
    reply = Json{{"board", board}};
    (*reply)["players"] = db_.players(board);
    (*reply)["top"] = rankedEntries(db_.top(board, *limit), 1, times, meId);
    if (me) {
      if (std::optional<Entry> mine = db_.best(board, me->id)) {
        std::int64_t p = db_.position(board, mine->rankScore, me->id);
        // The window opens `kAround` places above the player, or at the top when fewer stand
        // there.
        std::int64_t from = std::max<std::int64_t>(0, p - kAround);
        std::vector<Entry> near = db_.top(board, 2 * kAround + 1, static_cast<int>(from));
        std::int64_t firstRank = near.empty() ? 1 : db_.better(board, near.front().rankScore) + 1;
        (*reply)["around"] = rankedEntries(near, firstRank, times, meId);
        (*reply)["me"] = {
            {"rank", db_.better(board, mine->rankScore) + 1}, {"name", me->name}, {"score", mine->score}};
      } else {
        (*reply)["around"] = Json::array();
        (*reply)["me"] = {{"rank", nullptr}, {"name", me->name}, {"score", nullptr}};
      }
    }
    body = answer(200, *reply).body;
  }
  Response out{200, std::move(*body), "application/json"};
  // A player's body is not kept as a page, but the top read from Redis is, since it serves other
  // readers too. An answer from the database passes -1 and so keeps its page without a top.
  if (!me || fromRedis)
    keepBoard(r.target, me ? std::string() : out.body, generation, began, board, *limit, std::move(shown),
              fromRedis ? page->count : -1);
  return out;
}

// Turns a page from Redis into the reply's text. With `kept` the top is taken from there and its
// names need no lookup. Nothing is returned when a name is not known here and `mayAsk` forbids
// asking the database.
std::optional<std::string> Api::fromRanks(const std::string& board, const Ranks::Page& page,
                                          std::optional<std::int64_t> me, bool mayAsk, const KeptTop* kept,
                                          std::vector<Entry>* shown) {
  // Names for members, the top, the player and its neighbours alike, asked of PostgreSQL at once.
  std::vector<std::int64_t> ids;
  if (!kept)
    for (const Ranked& m : page.top) ids.push_back(m.player);
  for (const Ranked& m : page.near) ids.push_back(m.player);
  if (me) ids.push_back(*me);
  std::optional<std::vector<Player>> known = namesOf(ids, page.namesVersion, mayAsk);
  if (!known) return std::nullopt;
  std::unordered_map<std::int64_t, std::string> names;
  for (Player& p : *known) names[p.id] = std::move(p.name);
  auto named = [&](const std::vector<Ranked>& members) {
    std::vector<Entry> out;
    // The last field, the shown score, can stay 0 because `rankedEntries` works it out from the
    // rank score.
    for (const Ranked& m : members) out.push_back({m.player, names[m.player], m.rankScore, 0});
    return out;
  };
  bool times = showsTimes(board);
  Json reply = {{"board", board}, {"players", page.count}};
  if (me && page.position) {
    reply["around"] = rankedEntries(named(page.near), page.nearBetter + 1, times, me);
    reply["me"] = {
        {"rank", page.myBetter + 1}, {"name", names[*me]}, {"score", shownScore(times, *page.rankScore)}};
  } else if (me) {
    reply["around"] = Json::array();
    reply["me"] = {{"rank", nullptr}, {"name", names[*me]}, {"score", nullptr}};
  }
  // A kept top's text carries no "me" mark. If the player stands in that top, the list is built
  // again with the mark; otherwise the text can be used unchanged.
  bool meOnTop = false;
  if (kept && me)
    for (const Entry& e : kept->top) meOnTop = meOnTop || e.player == *me;
  if (kept && !meOnTop) {
    // The kept top's text as it is ("top" is the last key, as the dump orders them).
    std::string body = answer(200, reply).body;
    // Takes off the closing brace so that the top can follow as one more key. "board" and
    // "players" are already there, so the comma has a key before it.
    body.pop_back();
    return body + ",\"top\":" + kept->text + "}";
  }
  std::vector<Entry> top = kept ? kept->top : named(page.top);
  reply["top"] = rankedEntries(top, 1, times, me);
  if (shown) *shown = std::move(top);
  return answer(200, reply).body;
}

// Prepares a board read that needs no database: it checks the request and builds the Redis
// command, and `quickAnswer` finishes with the page that comes back. A request it cannot serve, a
// faulty one included, gives nothing and is left to `board`, which has the error replies.
std::optional<Api::QuickRead> Api::quickBoard(const Request& r) {
  if (r.method != "GET") return std::nullopt;
  auto [path, query] = splitTarget(r.target);
  if (path.rfind("/api/boards/", 0) != 0 || !validBoard(path.substr(12))) return std::nullopt;
  std::optional<int> limit = boardLimit(query);
  if (!limit) return std::nullopt;
  QuickRead read;
  read.board = std::string(path.substr(12));
  read.target = r.target;
  read.began = std::chrono::steady_clock::now();
  std::string around = queryValue(query, "around");
  if (!around.empty()) {
    constexpr std::string_view prefix = "Bearer ";
    if (around != "me" || !r.secure || r.authorization.compare(0, prefix.size(), prefix) != 0)
      return std::nullopt;
    std::string hash = sha256(std::string_view(r.authorization).substr(prefix.size()));
    std::lock_guard lock(tokensMutex_);
    auto known = tokens_.find(hash);
    // `board` fills this map, so a player's first read here has to go through it and the database.
    if (known == tokens_.end()) return std::nullopt;
    read.player = known->second;
  }
  {
    std::lock_guard lock(pagesMutex_);
    read.generation = pagesGeneration_;
    if (read.player) {
      // A fresh top spares the command its top part. `read` shares ownership of it, so it outlives
      // a `forgetBoards` that comes before the answer.
      auto kept = tops_.find(topKey(read.board, *limit));
      if (kept != tops_.end() && read.began - kept->second->read < kBoardFresh) read.top = kept->second;
    }
  }
  read.limit = *limit;
  read.command = Ranks::pageCommand(read.board, *limit, read.player, kAround, /*withTop=*/!read.top);
  return read;
}

std::optional<Response> Api::quickAnswer(const QuickRead& read, const std::optional<Ranks::Page>& page) {
  if (!page || !page->built) return std::nullopt;  // the worker reads PostgreSQL and has the board rebuilt
  try {
    std::vector<Entry> shown;
    // With `mayAsk` false an unknown name ends the attempt here instead of waiting for the
    // database.
    std::optional<std::string> body =
        fromRanks(read.board, *page, read.player, /*mayAsk=*/false, read.top.get(), &shown);
    if (!body) return std::nullopt;
    Response out{200, std::move(*body), "application/json"};
    if (!read.top)
      keepBoard(read.target, read.player ? "" : out.body, read.generation, read.began, read.board, read.limit,
                std::move(shown), page->count);
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::shared_ptr<const std::string> Api::freshBoard(std::string_view target, bool* refresh) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(pagesMutex_);
  auto page = pages_.find(std::string(target));
  if (page == pages_.end() || now - page->second.read >= kBoardFresh) return nullptr;
  // Past half its time a page is still served, but one caller is told to refresh it, and
  // `refreshing` keeps the others from doing the same. A new page from `keepBoard` replaces the
  // flag with it; after a failed refresh the flag stays and the page simply runs out.
  if (refresh && !page->second.refreshing && now - page->second.read >= kBoardFresh / 2) {
    page->second.refreshing = true;
    *refresh = true;
  }
  return page->second.body;
}

void Api::refreshBoard(const std::string& target) {
  Request r;
  r.method = "GET";
  r.target = target;
  std::string_view t = r.target;
  std::string_view path = t.substr(0, t.find('?'));
  std::string_view query = path.size() < t.size() ? t.substr(path.size() + 1) : std::string_view();
  if (path.rfind("/api/boards/", 0) != 0) return;
  try {
    // Without `afresh` the call would be answered by the very page it is meant to replace.
    board(r, path.substr(12), query, /*afresh=*/true);
  } catch (const std::exception&) {
    // Not kept: the page ends at its time and the next read reads it.
  }
}

std::string Api::topKey(const std::string& board, int limit) {
  return board + "?" + std::to_string(limit);
}

// An empty `body` keeps no page and a negative `players` keeps no top. The texts are made before
// the lock is taken, so other readers do not wait for them.
void Api::keepBoard(const std::string& target, std::string body, std::uint64_t generation,
                    std::chrono::steady_clock::time_point began, const std::string& board, int limit,
                    std::vector<Entry> top, std::int64_t players) {
  // Aged from the read's start: what it shows is at most that old.
  auto kept = body.empty() ? nullptr : std::make_shared<const std::string>(std::move(body));
  // Parts of a braced list are evaluated left to right, so the text is made from `top` before
  // `top` is moved away.
  auto keptTop = players < 0 ? nullptr
                             : std::make_shared<const KeptTop>(KeptTop{
                                   answer(200, rankedEntries(top, 1, showsTimes(board), std::nullopt)).body,
                                   std::move(top), players, began});
  std::string key = keptTop ? topKey(board, limit) : std::string();
  std::lock_guard lock(pagesMutex_);
  if (generation != pagesGeneration_) return;
  // Boards and limits asked are the caller's choice: bounded.
  if (pages_.size() >= 1000) pages_.clear();
  if (tops_.size() >= 1000) tops_.clear();
  if (kept) pages_[target] = {std::move(kept), began};
  if (keptTop) tops_[key] = std::move(keptTop);
}

void Api::forgetBoards() {
  std::lock_guard lock(pagesMutex_);
  // Raised under the same lock as the clearing, so a read begun earlier cannot put its old page
  // back afterwards.
  ++pagesGeneration_;
  pages_.clear();
  tops_.clear();
}

std::optional<std::vector<Player>> Api::namesOf(const std::vector<std::int64_t>& ids,
                                                const std::string& version, bool mayAsk) {
  constexpr auto kLongest = kNamesLongest;
  auto now = std::chrono::steady_clock::now();
  std::vector<Player> out;
  std::vector<std::int64_t> unknown;
  {
    std::lock_guard lock(namesMutex_);
    // Names are held for one version at a time; another version, or more than 100000 names,
    // empties them all.
    if (version != namesVersion_ || names_.size() > 100000) {
      names_.clear();
      namesVersion_ = version;
    }
    for (std::int64_t id : ids) {
      auto known = names_.find(id);
      // An empty version cannot show whether a rename has happened, so under it no name is taken
      // from here or, below, kept.
      if (!version.empty() && known != names_.end() && now - known->second.read < kLongest) {
        out.push_back({id, known->second.name});
        // Marks the name as in use; `refreshNames` reads only such names ahead.
        known->second.used = true;
      } else
        unknown.push_back(id);
    }
  }
  if (unknown.empty()) return out;
  if (!mayAsk) return std::nullopt;
  // Redis was emptied: a new version from now on, and these names are not kept.
  if (version.empty()) ranks_.ensureNamesVersion();
  // Read without the lock, so others can use the names meanwhile; that is why the version is
  // compared again before anything is kept.
  std::vector<Player> read = db_.names(unknown);
  std::lock_guard lock(namesMutex_);
  for (const Player& p : read) {
    // Kept only under the version this read began with; a rename since has changed it.
    if (!version.empty() && version == namesVersion_) names_[p.id] = {p.name, now};
    out.push_back(p);
  }
  return out;
}

void Api::refreshNames() {
  auto began = std::chrono::steady_clock::now();
  std::string version;
  std::vector<std::int64_t> old;
  {
    std::lock_guard lock(namesMutex_);
    version = namesVersion_;
    // Names in use are read again from half their time on, so that `quickAnswer` goes on finding
    // them; the rest are left to age out.
    for (auto& [id, known] : names_)
      if (known.used && began - known.read >= kNamesLongest / 2) old.push_back(id);
  }
  if (old.empty() || version.empty()) return;
  // Read under the version Redis holds now; a rename since sets another, and then these
  // are dropped like the rest.
  std::optional<std::string> current = ranks_.namesVersion();
  if (!current || *current != version) return;
  // Batches of 1000: 2500 names take reads of 1000, 1000 and 500. The version is compared after
  // each, and a change ends the round with that batch dropped.
  for (std::size_t from = 0; from < old.size(); from += 1000) {
    std::vector<std::int64_t> some(old.begin() + from, old.begin() + std::min(old.size(), from + 1000));
    std::vector<Player> read = db_.names(some);
    std::lock_guard lock(namesMutex_);
    if (namesVersion_ != version) return;
    for (const Player& p : read) names_[p.id] = {p.name, began};
  }
}

// Copies a board's bests from the database to Redis, 5000 at a time, each batch starting after the
// last player of the one before, until one comes back empty. If Redis fails partway it returns
// before the board is marked built, so reads stay with the database.
bool Api::rebuild(const std::string& board) {
  std::int64_t after = 0, added = 0;
  while (true) {
    std::vector<Entry> page = db_.bests(board, after, 5000);
    if (page.empty()) break;
    std::vector<Ranked> members;
    for (const Entry& e : page) members.push_back({e.player, e.rankScore});
    if (!ranks_.raiseAll(board, members)) return false;
    added += static_cast<std::int64_t>(page.size());
    after = page.back().player;
  }
  return ranks_.markBuilt(board, added);  // not when Redis lost the set meanwhile: a later round rebuilds
}

void Api::mendRanks() {
  // The best is read now and not remembered from the failed attempt, so a better run stored since
  // is the one that gets ranked.
  for (const auto& [board, player] : db_.owedRanks(2.0))
    if (std::optional<Entry> best = db_.best(board, player)) rankBoard(board, player, best->rankScore);
  std::set<std::string> boards;
  {
    std::lock_guard lock(wantedMutex_);
    // Swapped out so that the lock is held briefly; boards asked for from here on wait for the
    // next round.
    boards.swap(wanted_);
  }
  // With no board wanted, every known board is checked. The counter moves only in rounds that have
  // wanted boards, and each tenth of those checks all the boards too.
  if (boards.empty() || ++sweeps_ % 10 == 0)
    for (const std::string& b : db_.boards()) boards.insert(b);
  for (const std::string& board : boards) {
    std::optional<bool> built = ranks_.built(board);
    if (!built) return;  // Redis is away: nothing to mend now
    // Other processes may find the same board unbuilt, so the rebuild needs the claim first.
    if (!*built && ranks_.claimRebuild(board)) rebuild(board);
  }
}

}  // namespace server
