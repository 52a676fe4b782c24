#include "server/ranks.h"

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
  if (!r || r->type != REDIS_REPLY_ARRAY) return std::nullopt;
  std::vector<Ranked> out;
  for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
    if (r->element[i]->type != REDIS_REPLY_STRING || r->element[i + 1]->type != REDIS_REPLY_STRING)
      return std::nullopt;
    out.push_back(
        {std::strtoll(r->element[i]->str, nullptr, 10), std::strtoll(r->element[i + 1]->str, nullptr, 10)});
  }
  return out;
}

}  // namespace

std::string memberOf(std::int64_t player) {
  char text[24];
  std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(player));
  return text;
}

/// A reply owned, or none when Redis failed.
struct Ranks::Reply {
  std::shared_ptr<redisReply> reply;
  explicit operator bool() const { return reply && reply->type != REDIS_REPLY_ERROR; }
  redisReply* operator->() const { return reply.get(); }
};

Ranks::Ranks(std::string url) : url_(std::move(url)) {}

Ranks::~Ranks() {
  for (redisContext* c : idle_) redisFree(c);
}

redisContext* Ranks::connect() {
  timeval timeout{0, 500000};
  redisContext* c = nullptr;
  if (url_.rfind("unix://", 0) == 0) {
    c = redisConnectUnixWithTimeout(url_.substr(7).c_str(), timeout);
  } else {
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
  if (!healthy || c->err) {
    redisFree(c);
    return;
  }
  std::lock_guard lock(mutex_);
  idle_.push_back(c);
}

std::vector<Ranks::Reply> Ranks::pipeline(const std::vector<std::vector<std::string>>& commands) {
  redisContext* c = nullptr;
  {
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
  return pipeline({args})[0];
}

bool Ranks::raise(const std::string& board, std::int64_t player, std::int64_t rankScore) {
  return bool(command({"ZADD", setKey(board), "GT", std::to_string(rankScore), memberOf(player)}));
}

bool Ranks::raiseAll(const std::string& board, const std::vector<Ranked>& members) {
  std::vector<std::vector<std::string>> commands;
  for (const Ranked& m : members)
    commands.push_back({"ZADD", setKey(board), "GT", std::to_string(m.rankScore), memberOf(m.player)});
  for (const Reply& r : pipeline(commands))
    if (!r) return false;
  return true;
}

bool Ranks::markBuilt(const std::string& board) {
  return bool(command({"SET", builtKey(board), "1"}));
}

std::optional<bool> Ranks::built(const std::string& board) {
  Reply r = command({"EXISTS", builtKey(board)});
  if (!r || r->type != REDIS_REPLY_INTEGER) return std::nullopt;
  return r->integer == 1;
}

bool Ranks::claimRebuild(const std::string& board) {
  Reply r = command({"SET", "tunepop:rebuilding:" + board, "1", "NX", "PX", "30000"});
  return r && r->type == REDIS_REPLY_STATUS;
}

std::optional<std::int64_t> Ranks::count(const std::string& board) {
  Reply r = command({"ZCARD", setKey(board)});
  if (!r || r->type != REDIS_REPLY_INTEGER) return std::nullopt;
  return r->integer;
}

std::optional<std::int64_t> Ranks::better(const std::string& board, std::int64_t rankScore) {
  Reply r = command({"ZCOUNT", setKey(board), "(" + std::to_string(rankScore), "+inf"});
  if (!r || r->type != REDIS_REPLY_INTEGER) return std::nullopt;
  return r->integer;
}

std::optional<Ranks::Page> Ranks::page(const std::string& board, int limit,
                                       std::optional<std::int64_t> player) {
  std::vector<std::vector<std::string>> commands = {
      {"EXISTS", builtKey(board)},
      {"ZCARD", setKey(board)},
      {"ZREVRANGE", setKey(board), "0", std::to_string(limit - 1), "WITHSCORES"},
      {"GET", kNamesKey}};
  if (player) {
    commands.push_back({"ZREVRANK", setKey(board), memberOf(*player)});
    commands.push_back({"ZSCORE", setKey(board), memberOf(*player)});
  }
  std::vector<Reply> replies = pipeline(commands);
  for (const Reply& r : replies)
    if (!r) return std::nullopt;
  if (replies[0]->type != REDIS_REPLY_INTEGER || replies[1]->type != REDIS_REPLY_INTEGER) return std::nullopt;
  Page page;
  page.built = replies[0]->integer == 1;
  page.count = replies[1]->integer;
  std::optional<std::vector<Ranked>> top = membersOf(replies[2].reply.get());
  if (!top) return std::nullopt;
  page.top = std::move(*top);
  if (replies[3]->type == REDIS_REPLY_STRING) page.namesVersion.assign(replies[3]->str, replies[3]->len);
  if (player) {
    const Reply &position = replies[4], &score = replies[5];
    if (position->type == REDIS_REPLY_INTEGER && score->type == REDIS_REPLY_STRING) {
      page.position = position->integer;
      page.rankScore = std::strtoll(score->str, nullptr, 10);
    } else if (position->type != REDIS_REPLY_NIL || score->type != REDIS_REPLY_NIL) {
      return std::nullopt;  // one without the other: the member moved between the two
    }
  }
  return page;
}

std::optional<std::pair<std::vector<Ranked>, std::int64_t>> Ranks::rangeAndBetter(const std::string& board,
                                                                                  std::int64_t start,
                                                                                  std::int64_t stop,
                                                                                  std::int64_t rankScore) {
  std::vector<Reply> replies =
      pipeline({{"ZREVRANGE", setKey(board), std::to_string(start), std::to_string(stop), "WITHSCORES"},
                {"ZCOUNT", setKey(board), "(" + std::to_string(rankScore), "+inf"}});
  if (!replies[0] || !replies[1] || replies[1]->type != REDIS_REPLY_INTEGER) return std::nullopt;
  std::optional<std::vector<Ranked>> members = membersOf(replies[0].reply.get());
  if (!members) return std::nullopt;
  return std::make_pair(std::move(*members), replies[1]->integer);
}

bool Ranks::namesChanged() {
  std::string token = freshToken();
  return !token.empty() && bool(command({"SET", kNamesKey, token}));
}

bool Ranks::ensureNamesVersion() {
  std::string token = freshToken();
  return !token.empty() && bool(command({"SET", kNamesKey, token, "NX"}));
}

std::optional<bool> Ranks::admit(std::int64_t player) {
  Reply r = command({"SET", "tunepop:rate:" + std::to_string(player), "1", "NX", "PX", "1000"});
  if (!r) return std::nullopt;
  return r->type == REDIS_REPLY_STATUS;
}

}  // namespace server
