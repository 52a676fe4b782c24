/*
 * Runs the server's SQL against PostgreSQL over libpqxx and returns the rows as plain structs.
 * Public methods pass a lambda to withConnection(), which lends it a pooled connection, tries once
 * more when the server dropped the line, and turns a lasting loss into Unavailable. prepare()
 * comes first on a new database, as it makes the tables. storeRun() writes a run, the player's
 * best and a row in owed_ranks together; ranked() removes that row, and owedRanks() lists those
 * left too long.
 */
#include "server/database.h"

#include <condition_variable>

namespace server {

namespace {

// Tables stand in the order their REFERENCES need: players, runs, bests. IF NOT EXISTS leaves a
// table that is already there as it is, so a column edited here does not change an existing
// database. bests_by_rank has the same order as the sort in top().
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players (
  id bigserial PRIMARY KEY,
  name text NOT NULL,
  name_key text NOT NULL UNIQUE,
  token_hash bytea NOT NULL UNIQUE,
  created_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE IF NOT EXISTS runs (
  digest bytea PRIMARY KEY,
  player_id bigint NOT NULL REFERENCES players(id),
  board text NOT NULL,
  score integer NOT NULL,
  rank_score bigint NOT NULL,
  version text NOT NULL,
  recording bytea NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now());
CREATE INDEX IF NOT EXISTS runs_by_player ON runs (player_id, received_at DESC);
CREATE TABLE IF NOT EXISTS bests (
  board text NOT NULL,
  player_id bigint NOT NULL REFERENCES players(id),
  rank_score bigint NOT NULL,
  score integer NOT NULL,
  run_digest bytea NOT NULL REFERENCES runs(digest),
  PRIMARY KEY (board, player_id));
CREATE INDEX IF NOT EXISTS bests_by_rank ON bests (board, rank_score DESC, player_id DESC);
CREATE TABLE IF NOT EXISTS boards (name text PRIMARY KEY);
CREATE TABLE IF NOT EXISTS owed_ranks (
  board text NOT NULL,
  player_id bigint NOT NULL,
  since timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (board, player_id));
)sql";

/// The statements every read makes, prepared once a connection (a read is then one round
/// trip: parsed and planned once, and no transaction around a single SELECT).
void prepareReads(pqxx::connection& c) {
  // Prepared names belong to one connection, so withConnection() runs this on each one it opens;
  // playerByToken() and names() depend on it.
  c.prepare("player_by_token", "SELECT id, name FROM players WHERE token_hash = $1");
  c.prepare("names", "SELECT id, name FROM players WHERE id = ANY($1::bigint[])");
}

// Sends raw bytes as a bytea parameter; a text parameter cannot carry zero bytes or invalid UTF-8.
pqxx::binarystring bytes(const std::string& s) {
  return pqxx::binarystring(s.data(), s.size());
}

}  // namespace

Database::Database(std::string url, int connections) : url_(std::move(url)), size_(connections) {}
Database::~Database() = default;

// f runs outside the lock and may run twice, so it must build its result afresh and keep its
// writes in one transaction. It must also return a value, which is why prepare() and ranked()
// return 0. size_ limits the idle connections, not the open ones: with size 8 and 10 calls at
// once, 10 are open and the last 2 to finish are closed.
template <class F>
auto Database::withConnection(F&& f) {
  std::unique_ptr<pqxx::connection> c;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      c = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // One retry on a fresh connection: a connection left broken by a restarted server.
  for (int attempt = 0;; ++attempt) {
    try {
      if (!c || !c->is_open()) {
        c = std::make_unique<pqxx::connection>(url_);
        prepareReads(*c);
      }
      auto result = f(*c);
      std::lock_guard lock(mutex_);
      if (static_cast<int>(idle_.size()) < size_) idle_.push_back(std::move(c));
      return result;
    } catch (const pqxx::broken_connection& e) {
      // Running f again stores nothing twice here: a line lost during the commit itself arrives as
      // in_doubt_error below.
      c.reset();
      if (attempt > 0) throw Unavailable(std::string("the database is unavailable: ") + e.what());
    } catch (const pqxx::sql_error& e) {
      // A server shutting down or restarting answers with these classes (57P, 08).
      std::string state = e.sqlstate();
      c.reset();
      // A prefix test: 57P01 and 08006 get a second try, while 23505, a unique violation, goes to
      // the caller unchanged.
      if (state.rfind("57P", 0) == 0 || state.rfind("08", 0) == 0) {
        if (attempt > 0) throw Unavailable(std::string("the database is unavailable: ") + e.what());
      } else {
        throw;
      }
    } catch (const pqxx::in_doubt_error& e) {
      // No second try: the commit may have taken effect, and a repeated createPlayer() would then
      // find its own name taken.
      c.reset();
      throw Unavailable(std::string("the database connection broke during a commit: ") + e.what());
    }
  }
}

void Database::prepare() {
  withConnection([](pqxx::connection& c) {
    pqxx::work w(c);
    // Held until the transaction ends, so servers starting together make the tables in turn.
    // Without it, two CREATE TABLE IF NOT EXISTS at once can both find no table, and one fails.
    w.exec("SELECT pg_advisory_xact_lock(2727)");
    w.exec(kSchema);
    w.commit();
    return 0;
  });
}

// A taken key inserts nothing and returns no row, hence nullopt. ON CONFLICT covers name_key
// alone, so a token_hash already stored raises an SQL error. A skipped insert still uses up an id,
// so ids can have gaps.
std::optional<std::int64_t> Database::createPlayer(const std::string& name, const std::string& key,
                                                   const std::string& tokenHash) {
  return withConnection([&](pqxx::connection& c) -> std::optional<std::int64_t> {
    pqxx::work w(c);
    pqxx::result r = w.exec_params(
        "INSERT INTO players (name, name_key, token_hash) VALUES ($1, $2, $3) "
        "ON CONFLICT (name_key) DO NOTHING RETURNING id",
        name, key, bytes(tokenHash));
    w.commit();
    if (r.empty()) return std::nullopt;
    return r[0][0].as<std::int64_t>();
  });
}

std::optional<Player> Database::playerByToken(const std::string& tokenHash) {
  return withConnection([&](pqxx::connection& c) -> std::optional<Player> {
    pqxx::nontransaction w(c);
    pqxx::result r = w.exec_prepared("player_by_token", bytes(tokenHash));
    if (r.empty()) return std::nullopt;
    return Player{r[0][0].as<std::int64_t>(), r[0][1].as<std::string>()};
  });
}

// The key test leaves out the player's own row, so the name can change while the key stays. An id
// that does not exist also gives false.
bool Database::rename(std::int64_t player, const std::string& name, const std::string& key) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::work w(c);
    pqxx::result r = w.exec_params(
        "UPDATE players SET name = $2, name_key = $3 WHERE id = $1 AND NOT EXISTS "
        "(SELECT 1 FROM players WHERE name_key = $3 AND id <> $1) RETURNING id",
        player, name, key);
    w.commit();
    return !r.empty();
  });
}

Stored Database::storeRun(const std::string& digest, std::int64_t player, const std::string& board, int score,
                          std::int64_t rankScore, const std::string& version, const std::string& recording) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::work w(c);
    // The digest decides whether the run is new. An insert of the same digest in another open
    // transaction makes this one wait, so of two equal uploads one gets New and the other goes
    // through the branch below.
    pqxx::result added = w.exec_params(
        "INSERT INTO runs (digest, player_id, board, score, rank_score, version, recording) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (digest) DO NOTHING RETURNING player_id",
        bytes(digest), player, board, score, rankScore, version, bytes(recording));
    if (added.empty()) {
      pqxx::result owner = w.exec_params("SELECT player_id FROM runs WHERE digest = $1", bytes(digest));
      w.commit();
      return !owner.empty() && owner[0][0].as<std::int64_t>() == player ? Stored::Again : Stored::OtherPlayer;
    }
    // The comparison is strict: with 900 stored, a run of 850 or another 900 changes nothing, and
    // 901 replaces rank, score and digest together. The run must be inserted before this, because
    // run_digest refers to it.
    w.exec_params(
        "INSERT INTO bests (board, player_id, rank_score, score, run_digest) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT (board, player_id) DO UPDATE SET rank_score = EXCLUDED.rank_score, "
        "score = EXCLUDED.score, run_digest = EXCLUDED.run_digest WHERE bests.rank_score < "
        "EXCLUDED.rank_score",
        board, player, rankScore, score, bytes(digest));
    w.exec_params("INSERT INTO boards (name) VALUES ($1) ON CONFLICT DO NOTHING", board);
    // Written even when the best did not change; a further run restarts the wait that owedRanks()
    // measures.
    w.exec_params(
        "INSERT INTO owed_ranks (board, player_id) VALUES ($1, $2) ON CONFLICT (board, player_id) "
        "DO UPDATE SET since = now()",
        board, player);
    w.commit();
    return Stored::New;
  });
}

// max() over no rows still gives one row, holding null, so the null test is what catches a player
// without runs.
std::optional<double> Database::sinceLastRun(std::int64_t player) {
  return withConnection([&](pqxx::connection& c) -> std::optional<double> {
    pqxx::read_transaction w(c);
    pqxx::result r = w.exec_params(
        "SELECT extract(epoch FROM now() - max(received_at))::float8 FROM runs WHERE player_id = $1", player);
    if (r.empty() || r[0][0].is_null()) return std::nullopt;
    return r[0][0].as<double>();
  });
}

void Database::ranked(const std::string& board, std::int64_t player) {
  withConnection([&](pqxx::connection& c) {
    pqxx::work w(c);
    w.exec_params("DELETE FROM owed_ranks WHERE board = $1 AND player_id = $2", board, player);
    w.commit();
    return 0;
  });
}

// Gives at most 1000 pairs a call, in no set order; the rest turn up once ranked() has removed
// some.
std::vector<std::pair<std::string, std::int64_t>> Database::owedRanks(double seconds) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::read_transaction w(c);
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& row : w.exec_params("SELECT board, player_id FROM owed_ranks WHERE since < now() - "
                                         "make_interval(secs => $1) LIMIT 1000",
                                         seconds))
      out.emplace_back(row[0].as<std::string>(), row[1].as<std::int64_t>());
    return out;
  });
}

std::optional<Entry> Database::best(const std::string& board, std::int64_t player) {
  return withConnection([&](pqxx::connection& c) -> std::optional<Entry> {
    pqxx::read_transaction w(c);
    pqxx::result r = w.exec_params(
        "SELECT b.player_id, p.name, b.rank_score, b.score FROM bests b JOIN players p ON p.id = b.player_id "
        "WHERE b.board = $1 AND b.player_id = $2",
        board, player);
    if (r.empty()) return std::nullopt;
    return Entry{r[0][0].as<std::int64_t>(), r[0][1].as<std::string>(), r[0][2].as<std::int64_t>(),
                 r[0][3].as<int>()};
  });
}

// player_id settles ties; by rank_score alone, equal players could move between pages. position()
// counts by this same order, so the two must change together.
std::vector<Entry> Database::top(const std::string& board, int limit, int offset) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::read_transaction w(c);
    std::vector<Entry> out;
    for (const auto& row :
         w.exec_params("SELECT b.player_id, p.name, b.rank_score, b.score FROM bests b JOIN players p ON "
                       "p.id = b.player_id "
                       "WHERE b.board = $1 ORDER BY b.rank_score DESC, b.player_id DESC LIMIT $2 OFFSET $3",
                       board, limit, offset))
      out.push_back(
          {row[0].as<std::int64_t>(), row[1].as<std::string>(), row[2].as<std::int64_t>(), row[3].as<int>()});
    return out;
  });
}

std::int64_t Database::better(const std::string& board, std::int64_t rankScore) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::read_transaction w(c);
    return w
        .exec_params("SELECT count(*) FROM bests WHERE board = $1 AND rank_score > $2", board,
                     rankScore)[0][0]
        .as<std::int64_t>();
  });
}

std::int64_t Database::players(const std::string& board) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::read_transaction w(c);
    return w.exec_params("SELECT count(*) FROM bests WHERE board = $1", board)[0][0].as<std::int64_t>();
  });
}

// With bests of 120 for player 2 and 100 for players 9 and 5, top() lists 2, 9, 5. Player 5 at 100
// has one above and one tied with a higher id, so the place is 2; better() gives 1.
std::int64_t Database::position(const std::string& board, std::int64_t rankScore, std::int64_t player) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::read_transaction w(c);
    return w
        .exec_params(
            "SELECT count(*) FROM bests WHERE board = $1 AND (rank_score > $2 OR (rank_score = $2 AND "
            "player_id > $3))",
            board, rankScore, player)[0][0]
        .as<std::int64_t>();
  });
}

// Pages by id and not by offset, so new bests do not shift the rows still to come. Start with 0,
// as the ids count from 1, then pass the last player returned. Names stay empty.
std::vector<Entry> Database::bests(const std::string& board, std::int64_t afterPlayer, int limit) {
  return withConnection([&](pqxx::connection& c) {
    pqxx::read_transaction w(c);
    std::vector<Entry> out;
    for (const auto& row :
         w.exec_params("SELECT player_id, rank_score, score FROM bests WHERE board = $1 AND player_id > $2 "
                       "ORDER BY player_id LIMIT $3",
                       board, afterPlayer, limit))
      out.push_back({row[0].as<std::int64_t>(), {}, row[1].as<std::int64_t>(), row[2].as<int>()});
    return out;
  });
}

std::vector<std::string> Database::boards() {
  return withConnection([&](pqxx::connection& c) {
    pqxx::read_transaction w(c);
    std::vector<std::string> out;
    for (const auto& row : w.exec("SELECT name FROM boards")) out.push_back(row[0].as<std::string>());
    return out;
  });
}

// Rows come in no set order, an unknown id is left out and a repeated one appears once, so match
// the result by id and not by place.
std::vector<Player> Database::names(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  std::string list = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  list += "}";
  return withConnection([&](pqxx::connection& c) {
    pqxx::nontransaction w(c);
    std::vector<Player> out;
    for (const auto& row : w.exec_prepared("names", list))
      out.push_back({row[0].as<std::int64_t>(), row[1].as<std::string>()});
    return out;
  });
}

}  // namespace server
