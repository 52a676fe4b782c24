#pragma once

#include <hiredis/hiredis.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// One ranked member of a board in Redis.
struct Ranked {
  std::int64_t player = 0;
  std::int64_t rankScore = 0;
};

/// The ranks in Redis: a sorted set a board (member: the player id, score: the best's rank
/// score, raised only by ZADD GT), a mark that the set was built whole from PostgreSQL, and
/// the submission rate limits. Every call answers nullopt (or false) when Redis does not
/// answer; callers then fall back on PostgreSQL.
class Ranks {
 public:
  /// url: unix:///path/to.sock or redis://host:port
  explicit Ranks(std::string url);
  ~Ranks();

  /// Raises the player's rank score on the board; false when Redis did not take it.
  bool raise(const std::string& board, std::int64_t player, std::int64_t rankScore);
  /// Many at once (a rebuild), then marks the board built when `last`.
  bool raiseAll(const std::string& board, const std::vector<Ranked>& members);
  /// Marks the set whole when it holds at least `members` (what the rebuild put in); false
  /// when it does not (it was lost meanwhile) or Redis did not answer.
  bool markBuilt(const std::string& board, std::int64_t members);
  /// True when the board's set is whole; nullopt when Redis does not answer.
  std::optional<bool> built(const std::string& board);
  /// Takes the right to rebuild a board for a while (one process at a time).
  bool claimRebuild(const std::string& board);

  std::optional<std::int64_t> count(const std::string& board);
  /// Members with a rank score above rankScore.
  std::optional<std::int64_t> better(const std::string& board, std::int64_t rankScore);

  /// Everything a board read needs, in one round trip and as one moment of the set (a
  /// script Redis runs whole).
  struct Page {
    bool built = false;                     ///< the set is whole (else the rest is not to be trusted)
    std::int64_t count = 0;                 ///< members
    std::vector<Ranked> top;                ///< the first members, highest first
    std::optional<std::int64_t> position;   ///< the player's 0-based place, when asked and ranked
    std::optional<std::int64_t> rankScore;  ///< the player's rank score, likewise
    std::vector<Ranked> near;               ///< the player's neighbours and the player, when ranked
    std::int64_t nearBetter = 0;            ///< members above the first neighbour
    std::int64_t myBetter = 0;              ///< members above the player
    std::string namesVersion;               ///< the players' names as of this token (empty: none set)
  };
  /// The board's first `limit` members, its size and whether it is built, and where a
  /// player stands with `around` neighbours either side when one is given; nullopt when
  /// Redis does not answer.
  std::optional<Page> page(const std::string& board, int limit, std::optional<std::int64_t> player,
                           int around);
  /// The command page() sends, for a connection of one's own (AsyncRedis), and the page
  /// its reply holds (nullopt when it holds none, or Redis lost the script: page() or
  /// loadScripts() gives it back). withTop false: all but the top (for a top kept already).
  static std::vector<std::string> pageCommand(const std::string& board, int limit,
                                              std::optional<std::int64_t> player, int around,
                                              bool withTop = true);
  static std::optional<Page> pageOf(const redisReply* reply, bool withPlayer, bool withTop = true);
  /// Hands Redis the scripts the commands above name by digest; false when it did not answer.
  bool loadScripts();

  /// A name changed: a fresh random token for the names' version, so no process goes on
  /// showing names it read before. False when Redis did not take it.
  bool namesChanged();
  /// Sets a names' version where there is none (Redis was emptied); false when Redis did
  /// not answer.
  bool ensureNamesVersion();
  /// The names' version ("" when none is set); nullopt when Redis does not answer.
  std::optional<std::string> namesVersion();

  /// One submission a second a player: true when this one may go, false when too soon,
  /// nullopt when Redis does not answer.
  std::optional<bool> admit(std::int64_t player);

 private:
  struct Reply;
  Reply command(const std::vector<std::string>& args);
  std::vector<Reply> pipeline(const std::vector<std::vector<std::string>>& commands);
  redisContext* connect();
  void giveBack(redisContext* c, bool healthy);
  std::string url_;
  std::mutex mutex_;
  std::vector<redisContext*> idle_;
};

/// Redis's member for a player: fixed width, so members sort as their ids (ties order alike
/// in Redis and PostgreSQL).
std::string memberOf(std::int64_t player);

}  // namespace server
