#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/database.h"
#include "server/ranks.h"

namespace server {

class Database;
class VerifierPool;

/// One request as the API sees it, whatever carried it.
struct Request {
  std::string method;
  std::string target;         ///< path and query, as sent
  std::string authorization;  ///< the Authorization header
  std::string contentEncoding;
  std::string body;
  /// The token may travel: TLS, a loopback peer, or a trusted proxy that says it was HTTPS.
  bool secure = false;
};

struct Response {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

/// Largest request body taken (as sent, gzip or not), and largest once inflated.
inline constexpr std::size_t kLargestBody = 256 * 1024;
inline constexpr std::size_t kLargestInflated = 4 * 1024 * 1024;

/// The API: players, runs, boards. Holds no state of its own beyond its connections.
class Api {
 public:
  Api(Database& db, Ranks& ranks, VerifierPool* verifiers, std::string version);
  Response handle(const Request& request);
  /// The answer to a board read without a player (no around=me) that this process gave
  /// less than kBoardFresh ago for the same target; null when there is none. Cheap enough
  /// for a network thread: no Redis, no PostgreSQL.
  /// Past half its time, the first caller that passes refresh gets it set: it should have
  /// refreshBoard() read the page again, off its thread, while the kept one is still shown
  /// (so readers do not all miss at once when it ends).
  std::shared_ptr<const std::string> freshBoard(std::string_view target, bool* refresh = nullptr);
  /// Reads a board's top page afresh and keeps it.
  void refreshBoard(const std::string& target);
  /// How stale a board's top page may be on a process other than the one a run or rename
  /// went to (the one it went to answers it at once).
  static constexpr auto kBoardFresh = std::chrono::milliseconds(200);
  /// A board's top and size as read lately from Redis, by board and limit: an around=me
  /// read shows it (as a kept page is shown) and asks Redis only where the player stands.
  struct KeptTop {
    std::string text;  ///< the top as JSON, no entry marked as the reader's
    std::vector<Entry> top;
    std::int64_t players = 0;
    std::chrono::steady_clock::time_point read;
  };
  /// A board read a network thread may answer without PostgreSQL: from one Redis command
  /// (sent by the caller on a connection of its own) and the names this process knows.
  struct QuickRead {
    std::string board, target;
    std::optional<std::int64_t> player;  ///< around=me: the token's player
    int limit = 20;
    std::vector<std::string> command;    ///< what to ask Redis
    std::shared_ptr<const KeptTop> top;  ///< a top kept already: Redis asked for the rest
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point began;
  };
  /// The quick read a request asks for; nullopt when a worker must answer it (any refusal,
  /// or a token this process has not seen). No I/O: cheap enough for a network thread.
  std::optional<QuickRead> quickBoard(const Request& r);
  /// The answer to a quick read from the reply to its command (Ranks::pageOf); nullopt when
  /// a worker must answer it after all (Redis failed or lost the board, a name not known).
  std::optional<Response> quickAnswer(const QuickRead& read, const std::optional<Ranks::Page>& page);
  /// Neighbours shown either side of the player on around=me.
  static constexpr int kAround = 5;
  /// Reads again the names this process shows that are past half their time, so reads
  /// on the network threads find them (a name unknown there sends the read to a worker);
  /// called now and then.
  void refreshNames();
  /// Puts owed ranks into Redis and rebuilds boards Redis lost; called now and then.
  void mendRanks();

 private:
  Response createPlayer(const Request& r);
  Response me(const Request& r);
  Response rename(const Request& r);
  Response submitRun(const Request& r);
  Response board(const Request& r, std::string_view board, std::string_view query, bool afresh = false);
  bool rankBoard(const std::string& board, std::int64_t player, std::int64_t rankScore);
  bool rebuild(const std::string& board);
  Database& db_;
  Ranks& ranks_;
  VerifierPool* verifiers_;
  std::string version_;
  /// Names shown on boards, valid while Redis's names' version is the one they were read
  /// under and for a few seconds at most (a rename whose new version Redis missed).
  /// nullopt when one is not known here and mayAsk is false.
  std::optional<std::vector<Player>> namesOf(const std::vector<std::int64_t>& ids, const std::string& version,
                                             bool mayAsk);
  /// The answer's body from Redis's page, its top from `kept` when given; the top shown goes to
  /// `shown` (for keepBoard).
  std::optional<std::string> fromRanks(const std::string& board, const Ranks::Page& page,
                                       std::optional<std::int64_t> me, bool mayAsk, const KeptTop* kept,
                                       std::vector<Entry>* shown);
  struct KnownName {
    std::string name;
    std::chrono::steady_clock::time_point read;
    bool used = false;  ///< shown since it was read
  };
  static constexpr auto kNamesLongest = std::chrono::seconds(10);
  std::mutex namesMutex_;
  std::string namesVersion_;
  std::unordered_map<std::int64_t, KnownName> names_;
  /// Top pages answered lately, by target; cleared by this process's runs and renames
  /// (a read that began before one is not kept: its generation has passed).
  struct Page {
    std::shared_ptr<const std::string> body;
    std::chrono::steady_clock::time_point read;
    bool refreshing = false;
  };
  /// Keeps a top page's answer (body, when not empty) and its top (when given).
  void keepBoard(const std::string& target, std::string body, std::uint64_t generation,
                 std::chrono::steady_clock::time_point began, const std::string& board = {}, int limit = 0,
                 std::vector<Entry> top = {}, std::int64_t players = -1);
  static std::string topKey(const std::string& board, int limit);
  void forgetBoards();
  std::mutex pagesMutex_;
  std::uint64_t pagesGeneration_ = 0;
  std::unordered_map<std::string, Page> pages_;
  std::unordered_map<std::string, std::shared_ptr<const KeptTop>> tops_;
  std::mutex tokensMutex_;
  std::unordered_map<std::string, std::int64_t> tokens_;  ///< token hashes seen, and their players
  std::mutex wantedMutex_;
  std::set<std::string> wanted_;  ///< boards a read found unbuilt in Redis
  int sweeps_ = 0;
};

/// The body of a request as a JSON object (inflated when gzip-encoded, refused past the
/// limits or 8 levels of nesting); nullopt with refusal set when it is not one.
std::optional<nlohmann::json> readBody(const Request& r, Response& refusal);
/// The value of name in a query string ("limit=5&around=me"); empty when absent.
std::string queryValue(std::string_view query, std::string_view name);
/// True for a board name this server keeps: daily/YYYY-MM-DD, mode/WORD or mode/WORD/LEVEL.
bool validBoard(std::string_view board);
/// Inflates a gzip body; false when it is not gzip or grows past limit.
bool gunzip(std::string_view in, std::string& out, std::size_t limit);
/// SHA-256 of data, raw bytes.
std::string sha256(std::string_view data);

}  // namespace server
