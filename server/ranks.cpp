/*
 * Keeps and reads the boards' order in Redis over a small stock of blocking connections. A call
 * takes an idle connection or opens one, sends its commands together, reads as many replies and
 * puts the connection back, or frees it after a failure. Board reads go through two Lua scripts
 * called by digest, whose replies pageOf() checks piece by piece before it fills a Page. The
 * building of the command and the reading of its reply are separate from the sending, so another
 * connection can use them too.
 */
#include "server/ranks.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace server {

namespace {

std::string setKey(const std::string& board) {
  return "tunepop:board:" + board;
}
std::string builtKey(const std::string& board) {
  return "tunepop:built:" + board;
}
const char* kNamesKey = "tunepop:names-version";

/// 128 random bits in hex: a version no earlier one (before Redis was lost) can repeat.
std::string freshToken() {
  // 16 bytes become 32 hex digits, the high half of each first: 0xA7 gives "a7". An empty result
  // means no random bytes were to be had, and callers then send nothing.
  unsigned char bits[16];
  if (RAND_bytes(bits, sizeof bits) != 1) return {};
  std::string out;
  for (unsigned char c : bits) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

/// The members of a ZREVRANGE ... WITHSCORES reply; nullopt when it is not one.
std::optional<std::vector<Ranked>> membersOf(const redisReply* r) {
  // The reply is flat, member then score, so it is walked in pairs; an empty array gives an empty
  // list, not nullopt.
  if (!r || r->type != REDIS_REPLY_ARRAY) return std::nullopt;
  std::vector<Ranked> out;
  for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
    if (r->element[i]->type != REDIS_REPLY_STRING || r->element[i + 1]->type != REDIS_REPLY_STRING)
      return std::nullopt;
    // Base 10 is named outright because members carry leading zeros, which base 0 would read as
    // octal.
    out.push_back(
        {std::strtoll(r->element[i]->str, nullptr, 10), std::strtoll(r->element[i + 1]->str, nullptr, 10)});
  }
  return out;
}

}  // namespace

// Player 42 becomes "00000000000000000042". Redis orders equal scores by the member's bytes, so
// unpadded "9" would sort above "10"; in the descending reads here, the higher id comes first in a
// tie.
std::string memberOf(std::int64_t player) {
  char text[24];
  std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(player));
  return text;
}

/// A reply owned, or none when Redis failed.
struct Ranks::Reply {
  std::shared_ptr<redisReply> reply;
  // A nil reply counts as an answer, which the NX commands below rely on; only a missing reply or
  // an error is false.
  explicit operator bool() const { return reply && reply->type != REDIS_REPLY_ERROR; }
  redisReply* operator->() const { return reply.get(); }
};

Ranks::Ranks(std::string url) : url_(std::move(url)) {}

Ranks::~Ranks() {
  for (redisContext* c : idle_) redisFree(c);
}

// The half second bounds the connecting and, set again below, each later wait on the socket, so a
// silent Redis holds a caller up briefly. Null on failure.
redisContext* Ranks::connect() {
  timeval timeout{0, 500000};
  redisContext* c = nullptr;
  if (url_.rfind("unix://", 0) == 0) {
    c = redisConnectUnixWithTimeout(url_.substr(7).c_str(), timeout);
  } else {
    // A URL without the scheme is taken as HOST:PORT, and one without a colon gets Redis's usual
    // port, 6379.
    std::string rest = url_.rfind("redis://", 0) == 0 ? url_.substr(8) : url_;
    std::size_t colon = rest.rfind(':');
    std::string host = rest.substr(0, colon);
    int port = colon == std::string::npos ? 6379 : std::atoi(rest.c_str() + colon + 1);
    c = redisConnectWithTimeout(host.c_str(), port, timeout);
  }
  if (!c || c->err) {
    if (c) redisFree(c);
    return nullptr;
  }
  redisSetTimeout(c, timeout);
  return c;
}

void Ranks::giveBack(redisContext* c, bool healthy) {
  if (!c) return;
  // A connection that failed midway may still have replies on their way, which the next user would
  // take for its own, so it is never reused.
  if (!healthy || c->err) {
    redisFree(c);
    return;
  }
  std::lock_guard lock(mutex_);
  idle_.push_back(c);
}

// Gives one Reply per command, in the same order. A broken connection makes all of them empty,
// even those already read, though Redis may have carried out some commands; an error reply to one
// command leaves the others and the connection usable.
std::vector<Ranks::Reply> Ranks::pipeline(const std::vector<std::vector<std::string>>& commands) {
  redisContext* c = nullptr;
  {
    // Held only while taking a connection out; from then on it belongs to this call alone, so
    // threads do not wait on each other's round trips.
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      c = idle_.back();
      idle_.pop_back();
    }
  }
  if (!c) c = connect();
  std::vector<Reply> out(commands.size());
  if (!c) return out;
  for (const auto& args : commands) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    // Only queued here: the first redisGetReply below sends the whole batch.
    redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data());
  }
  bool healthy = true;
  for (Reply& r : out) {
    void* raw = nullptr;
    if (redisGetReply(c, &raw) != REDIS_OK || !raw) {
      healthy = false;
      break;
    }
    r.reply.reset(static_cast<redisReply*>(raw), [](redisReply* p) { freeReplyObject(p); });
  }
  giveBack(c, healthy);
  if (!healthy) return std::vector<Reply>(commands.size());
  return out;
}

Ranks::Reply Ranks::command(const std::vector<std::string>& args) {
  // Indexing is sound because pipeline() returns as many replies as commands, failed or not.
  return pipeline({args})[0];
}

// GT adds a new player but changes a present one only for a higher score, so a repeated or late
// call does no harm. A score left as it was still counts as taken.
bool Ranks::raise(const std::string& board, std::int64_t player, std::int64_t rankScore) {
  return bool(command({"ZADD", setKey(board), "GT", std::to_string(rankScore), memberOf(player)}));
}

// False may leave part of the members added; sending them again is harmless because of GT. An
// empty list gives true, which says nothing about Redis.
bool Ranks::raiseAll(const std::string& board, const std::vector<Ranked>& members) {
  std::vector<std::vector<std::string>> commands;
  for (const Ranked& m : members)
    commands.push_back({"ZADD", setKey(board), "GT", std::to_string(m.rankScore), memberOf(m.player)});
  for (const Reply& r : pipeline(commands))
    if (!r) return false;
  return true;
}

// The count and the mark are one script, so nothing can empty the set between them. With 500 put
// in, a set of 499 stays unmarked, while 503 passes, since new players may have joined during the
// rebuild.
bool Ranks::markBuilt(const std::string& board, std::int64_t members) {
  // Members are only ever added: fewer than the rebuild put in means the set was lost
  // meanwhile, and marking it whole would rank from a part of it.
  Reply r = command({"EVAL",
                     "if redis.call('ZCARD', KEYS[1]) < tonumber(ARGV[1]) then return 0 end "
                     "redis.call('SET', KEYS[2], '1') return 1",
                     "2", setKey(board), builtKey(board), std::to_string(members)});
  return r && r->type == REDIS_REPLY_INTEGER && r->integer == 1;
}

std::optional<bool> Ranks::built(const std::string& board) {
  Reply r = command({"EXISTS", builtKey(board)});
  if (!r || r->type != REDIS_REPLY_INTEGER) return std::nullopt;
  return r->integer == 1;
}

// NX answers OK to the first caller and nil to others until the key expires after 30 seconds;
// nothing here releases it sooner. False can also mean that Redis did not answer.
bool Ranks::claimRebuild(const std::string& board) {
  Reply r = command({"SET", "tunepop:rebuilding:" + board, "1", "NX", "PX", "30000"});
  return r && r->type == REDIS_REPLY_STATUS;
}

// A board with no set yet counts 0; nullopt is kept for a failure.
std::optional<std::int64_t> Ranks::count(const std::string& board) {
  Reply r = command({"ZCARD", setKey(board)});
  if (!r || r->type != REDIS_REPLY_INTEGER) return std::nullopt;
  return r->integer;
}

// The "(" leaves out the score itself, so ties do not count: among 900, 700 and 700, the answer
// for 700 is 1.
std::optional<std::int64_t> Ranks::better(const std::string& board, std::int64_t rankScore) {
  Reply r = command({"ZCOUNT", setKey(board), "(" + std::to_string(rankScore), "+inf"});
  if (!r || r->type != REDIS_REPLY_INTEGER) return std::nullopt;
  return r->integer;
}

namespace {

// KEYS: the set, its built mark, the names' version; ARGV: the top's size, the player's
// member ('' for none), the neighbours either side. A Lua false stands for a missing value.
const char* kPageScript = R"lua(
local set = KEYS[1]
local out = {redis.call('EXISTS', KEYS[2]), redis.call('ZCARD', set),
             redis.call('ZREVRANGE', set, 0, tonumber(ARGV[1]) - 1, 'WITHSCORES'), redis.call('GET', KEYS[3])}
if ARGV[2] == '' then return out end
local position = redis.call('ZREVRANK', set, ARGV[2])
if not position then return out end
local score = redis.call('ZSCORE', set, ARGV[2])
local around = tonumber(ARGV[3])
local near = redis.call('ZREVRANGE', set, math.max(0, position - around), position + around, 'WITHSCORES')
out[5] = position
out[6] = score
out[7] = near
out[8] = redis.call('ZCOUNT', set, '(' .. near[2], '+inf')
out[9] = redis.call('ZCOUNT', set, '(' .. score, '+inf')
return out
)lua";

// The same without the top: KEYS alike; ARGV: the player's member, the neighbours either
// side.
const char* kStandingScript = R"lua(
local set = KEYS[1]
local out = {redis.call('EXISTS', KEYS[2]), redis.call('GET', KEYS[3]), redis.call('ZCARD', set)}
local position = redis.call('ZREVRANK', set, ARGV[1])
if not position then return out end
local score = redis.call('ZSCORE', set, ARGV[1])
local around = tonumber(ARGV[2])
local near = redis.call('ZREVRANGE', set, math.max(0, position - around), position + around, 'WITHSCORES')
out[4] = position
out[5] = score
out[6] = near
out[7] = redis.call('ZCOUNT', set, '(' .. near[2], '+inf')
out[8] = redis.call('ZCOUNT', set, '(' .. score, '+inf')
return out
)lua";

/// A script's SHA-1 in hex, as EVALSHA names it.
std::string digestOf(const char* script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script, std::strlen(script), digest, &size, EVP_sha1(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += "0123456789abcdef"[digest[i] >> 4];
    out += "0123456789abcdef"[digest[i] & 15];
  }
  return out;
}

const std::string& pageDigest() {
  // Worked out once, on first use; C++ makes that safe when several threads arrive together.
  static const std::string digest = digestOf(kPageScript);
  return digest;
}
const std::string& standingDigest() {
  static const std::string digest = digestOf(kStandingScript);
  return digest;
}

}  // namespace

// The "3" tells Redis how many of the arguments are KEYS. Without a player the page script is used
// even when withTop is false, so that reply must be read with withTop true. limit should be at
// least 1: 10 asks for places 0 to 9, but 0 would end at -1, which Redis takes as the last member.
std::vector<std::string> Ranks::pageCommand(const std::string& board, int limit,
                                            std::optional<std::int64_t> player, int around, bool withTop) {
  if (!withTop && player)
    return {"EVALSHA",         standingDigest(),      "3", setKey(board), builtKey(board), kNamesKey,
            memberOf(*player), std::to_string(around)};
  return {"EVALSHA",
          pageDigest(),
          "3",
          setKey(board),
          builtKey(board),
          kNamesKey,
          std::to_string(limit),
          player ? memberOf(*player) : std::string(),
          std::to_string(around)};
}

// withPlayer and withTop must match what the command was built with, as the two scripts put their
// values in different places. A reply of the short length is valid for a player who is not on the
// board: position and rankScore then stay unset.
std::optional<Ranks::Page> Ranks::pageOf(const redisReply* r, bool withPlayer, bool withTop) {
  if (!withTop) {
    // {built, names' version, count[, position, score, neighbours, above the first, above the player]}
    if (!r || r->type != REDIS_REPLY_ARRAY || (r->elements != 3 && r->elements != 8) || !withPlayer)
      return std::nullopt;
    redisReply* const* e = r->element;
    if (e[0]->type != REDIS_REPLY_INTEGER || e[2]->type != REDIS_REPLY_INTEGER) return std::nullopt;
    Page page;
    page.built = e[0]->integer == 1;
    page.count = e[2]->integer;
    if (e[1]->type == REDIS_REPLY_STRING)
      page.namesVersion.assign(e[1]->str, e[1]->len);
    else if (e[1]->type != REDIS_REPLY_NIL)
      return std::nullopt;
    if (r->elements == 8) {
      if (e[3]->type != REDIS_REPLY_INTEGER || e[4]->type != REDIS_REPLY_STRING ||
          e[6]->type != REDIS_REPLY_INTEGER || e[7]->type != REDIS_REPLY_INTEGER)
        return std::nullopt;
      std::optional<std::vector<Ranked>> near = membersOf(e[5]);
      // A ranked player is in their own neighbour list, so an empty one cannot be a sound reply.
      if (!near || near->empty()) return std::nullopt;
      page.position = e[3]->integer;
      page.rankScore = std::strtoll(e[4]->str, nullptr, 10);
      page.near = std::move(*near);
      page.nearBetter = e[6]->integer;
      page.myBetter = e[7]->integer;
    }
    return page;
  }
  if (!r || r->type != REDIS_REPLY_ARRAY || (r->elements != 4 && r->elements != 9)) return std::nullopt;
  redisReply* const* e = r->element;
  if (e[0]->type != REDIS_REPLY_INTEGER || e[1]->type != REDIS_REPLY_INTEGER) return std::nullopt;
  Page page;
  page.built = e[0]->integer == 1;
  page.count = e[1]->integer;
  std::optional<std::vector<Ranked>> top = membersOf(e[2]);
  if (!top) return std::nullopt;
  page.top = std::move(*top);
  if (e[3]->type == REDIS_REPLY_STRING)
    page.namesVersion.assign(e[3]->str, e[3]->len);
  else if (e[3]->type != REDIS_REPLY_NIL)
    return std::nullopt;
  // position and myBetter differ in a tie: with 900, 700 (player 9) and 700 (player 4), player 4
  // has position 2 but myBetter 1.
  if (r->elements == 9) {
    if (!withPlayer || e[4]->type != REDIS_REPLY_INTEGER || e[5]->type != REDIS_REPLY_STRING ||
        e[7]->type != REDIS_REPLY_INTEGER || e[8]->type != REDIS_REPLY_INTEGER)
      return std::nullopt;
    std::optional<std::vector<Ranked>> near = membersOf(e[6]);
    if (!near || near->empty()) return std::nullopt;
    page.position = e[4]->integer;
    page.rankScore = std::strtoll(e[5]->str, nullptr, 10);
    page.near = std::move(*near);
    page.nearBetter = e[7]->integer;
    page.myBetter = e[8]->integer;
  }
  return page;
}

std::optional<Ranks::Page> Ranks::page(const std::string& board, int limit,
                                       std::optional<std::int64_t> player, int around) {
  std::vector<std::string> args = pageCommand(board, limit, player, around);
  Reply r = command(args);
  // r is false for an error, yet r.reply still holds its text. Only a script Redis does not know
  // is loaded and tried again, and just once; other failures give nullopt.
  if (!r && r.reply && r.reply->type == REDIS_REPLY_ERROR && std::strncmp(r.reply->str, "NOSCRIPT", 8) == 0 &&
      loadScripts())
    r = command(args);  // Redis was emptied or restarted
  if (!r) return std::nullopt;
  return pageOf(r.reply.get(), player.has_value());
}

bool Ranks::loadScripts() {
  for (const Reply& r : pipeline({{"SCRIPT", "LOAD", kPageScript}, {"SCRIPT", "LOAD", kStandingScript}}))
    if (!r) return false;
  return true;
}

// Overwrites whatever token is there, unlike ensureNamesVersion().
bool Ranks::namesChanged() {
  std::string token = freshToken();
  return !token.empty() && bool(command({"SET", kNamesKey, token}));
}

bool Ranks::ensureNamesVersion() {
  std::string token = freshToken();
  // With NX a token already set stays and Redis answers nil, which counts as success here.
  return !token.empty() && bool(command({"SET", kNamesKey, token, "NX"}));
}

std::optional<std::string> Ranks::namesVersion() {
  Reply r = command({"GET", kNamesKey});
  if (!r) return std::nullopt;
  // Nil is an answer, no version set, and must stay distinct from the nullopt of a failure.
  if (r->type == REDIS_REPLY_NIL) return std::string();
  if (r->type != REDIS_REPLY_STRING) return std::nullopt;
  return std::string(r->str, r->len);
}

std::optional<bool> Ranks::admit(std::int64_t player) {
  // The key expires by itself after 1000 ms. A refused try does not lengthen the wait, because NX
  // leaves the existing key and its expiry alone.
  Reply r = command({"SET", "tunepop:rate:" + std::to_string(player), "1", "NX", "PX", "1000"});
  if (!r) return std::nullopt;
  return r->type == REDIS_REPLY_STATUS;
}

}  // namespace server
