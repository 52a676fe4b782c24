#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

namespace server {

/// The database could not be reached or lost the connection: the request may be retried.
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Player {
  std::int64_t id = 0;
  std::string name;
};

/// One player's best on a board. rankScore orders the board (higher first): the score, or
/// the score negated on boards where the lower wins.
struct Entry {
  std::int64_t player = 0;
  std::string name;
  std::int64_t rankScore = 0;
  int score = 0;
};

/// What storing a run did.
enum class Stored { New, Again, OtherPlayer };

/// PostgreSQL, the truth: players, runs with their recordings, each player's best a board.
/// A small pool of connections; a broken one is dropped and made again on next use.
class Database {
 public:
  explicit Database(std::string url, int connections = 8);
  ~Database();
  /// Makes the tables when they are not there (any number of servers may start at once).
  void prepare();

  /// A new player; nullopt when the name's key is taken.
  std::optional<std::int64_t> createPlayer(const std::string& name, const std::string& key,
                                           const std::string& tokenHash);
  std::optional<Player> playerByToken(const std::string& tokenHash);
  /// False when another player holds the name's key.
  bool rename(std::int64_t player, const std::string& name, const std::string& key);

  /// Stores a verified run and the player's best in one transaction, and notes the board
  /// as owed to the ranks until ranked() says it reached them.
  Stored storeRun(const std::string& digest, std::int64_t player, const std::string& board, int score,
                  std::int64_t rankScore, const std::string& version, const std::string& recording);
  /// Seconds since this player's latest stored run; nullopt when it has none.
  std::optional<double> sinceLastRun(std::int64_t player);
  /// The rank owed for (board, player) has reached Redis.
  void ranked(const std::string& board, std::int64_t player);
  /// Ranks owed for longer than `seconds` (their writer may have died before ranking them).
  std::vector<std::pair<std::string, std::int64_t>> owedRanks(double seconds);

  std::optional<Entry> best(const std::string& board, std::int64_t player);
  std::vector<Entry> top(const std::string& board, int limit, int offset = 0);
  /// Players with a better best than rankScore on the board.
  std::int64_t better(const std::string& board, std::int64_t rankScore);
  std::int64_t players(const std::string& board);
  /// 0-based place of a player's best in the board's order (ties: the higher id first).
  std::int64_t position(const std::string& board, std::int64_t rankScore, std::int64_t player);
  /// Every best of a board (for rebuilding its ranks), in pages.
  std::vector<Entry> bests(const std::string& board, std::int64_t afterPlayer, int limit);
  std::vector<std::string> boards();
  std::vector<Player> names(const std::vector<std::int64_t>& ids);

 private:
  template <class F>
  auto withConnection(F&& f);
  std::string url_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<pqxx::connection>> idle_;
  int size_;
};

}  // namespace server
