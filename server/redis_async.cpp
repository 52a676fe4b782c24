/*
 * Sends Redis commands through hiredis and lets Asio wait on its socket. command() hops onto the
 * strand, send() connects if needed and gives hiredis a heap-allocated Pending, and hiredis asks
 * for reads and writes through the hooks connect() installs. Link turns those into waits whose
 * handlers run hiredis, which passes the answer to onReply(). sent_ holds a time per unanswered
 * command, oldest first, for watch() to spot a silent Redis. link_, sent_ and nextTry_ have no
 * lock and rely on the strand.
 */
#include "server/redis_async.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <cstdlib>

namespace server {

namespace asio = boost::asio;

/// hiredis's context with the descriptor Asio waits on. hiredis owns the socket: the
/// descriptor is released, never closed, when hiredis cleans up.
struct AsyncRedis::Link : std::enable_shared_from_this<Link> {
  AsyncRedis* owner = nullptr;
  redisAsyncContext* context = nullptr;
  asio::posix::stream_descriptor descriptor;
  bool alive = true;
  bool reading = false, writing = false;
  bool waitingRead = false, waitingWrite = false;

  Link(AsyncRedis* o, redisAsyncContext* c) : owner(o), context(c), descriptor(o->strand_, c->c.fd) {}

  // An Asio wait fires once, so its handler arms the next one for as long as hiredis wants it.
  // hiredis may ask again while a wait is pending; the waiting flag keeps that to one per
  // direction.
  void arm(bool write) {
    bool& wanted = write ? writing : reading;
    bool& waiting = write ? waitingWrite : waitingRead;
    if (!alive || !wanted || waiting) return;
    waiting = true;
    descriptor.async_wait(
        write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
        asio::bind_executor(owner->strand_,
                            [self = shared_from_this(), write](const boost::system::error_code& ec) {
                              (write ? self->waitingWrite : self->waitingRead) = false;
                              // self keeps the Link alive, but the owner may be gone: once
                              // cleanup() has run, nothing past this check may.
                              if (ec || !self->alive) return;
                              // May free the context (Redis went away): cleanup() marks it.
                              if (write)
                                redisAsyncHandleWrite(self->context);
                              else
                                redisAsyncHandleRead(self->context);
                              self->arm(write);
                            }));
  }

  static Link& of(void* p) { return *static_cast<Link*>(p); }
  static void addRead(void* p) {
    of(p).reading = true;
    of(p).arm(false);
  }
  static void delRead(void* p) { of(p).reading = false; }
  static void addWrite(void* p) {
    of(p).writing = true;
    of(p).arm(true);
  }
  static void delWrite(void* p) { of(p).writing = false; }
  /// hiredis frees the context right after: its socket is closed by hiredis.
  static void cleanup(void* p) {
    Link& l = of(p);
    l.alive = false;
    l.context = nullptr;
    boost::system::error_code ignored;
    l.descriptor.cancel(ignored);
    l.descriptor.release();
    AsyncRedis* owner = l.owner;
    if (owner->link_.get() == &l) {
      // A lost connection delays the next attempt just as a failed connect does.
      owner->nextTry_ = std::chrono::steady_clock::now() + kRetry;
      owner->link_.reset();  // the waits still pending hold the link until they end
    }
  }
};

namespace {

struct Pending {
  AsyncRedis* owner;
  AsyncRedis::Callback done;
};

}  // namespace

AsyncRedis::AsyncRedis(asio::io_context& io, std::string url)
    : strand_(asio::make_strand(io)), url_(std::move(url)), watchdog_(io) {}

AsyncRedis::~AsyncRedis() {
  // Pending callbacks are told (null) and hiredis closes the socket.
  if (link_ && link_->context) redisAsyncFree(link_->context);
}

// dispatch() runs the work at once if the caller is already on the strand, so done may get its
// null before command() returns.
void AsyncRedis::command(std::vector<std::string> args, Callback done) {
  asio::dispatch(strand_, [this, args = std::move(args), done = std::move(done)]() mutable {
    send(std::move(args), std::move(done));
  });
}

// True means a connection exists or was begun, not that Redis is reachable: hiredis connects in
// the background, and a later failure shows as null replies.
bool AsyncRedis::connect() {
  if (link_) return true;
  if (std::chrono::steady_clock::now() < nextTry_) return false;
  redisAsyncContext* c = nullptr;
  if (url_.rfind("unix://", 0) == 0) {
    c = redisAsyncConnectUnix(url_.substr(7).c_str());
  } else {
    std::string rest = url_.rfind("redis://", 0) == 0 ? url_.substr(8) : url_;
    std::size_t colon = rest.rfind(':');
    std::string host = rest.substr(0, colon);
    int port = colon == std::string::npos ? 6379 : std::atoi(rest.c_str() + colon + 1);
    c = redisAsyncConnect(host.c_str(), port);
  }
  if (!c || c->err) {
    if (c) redisAsyncFree(c);
    nextTry_ = std::chrono::steady_clock::now() + kRetry;
    return false;
  }
  link_ = std::make_shared<Link>(this, c);
  c->ev.data = link_.get();
  c->ev.addRead = Link::addRead;
  c->ev.delRead = Link::delRead;
  c->ev.addWrite = Link::addWrite;
  c->ev.delWrite = Link::delWrite;
  c->ev.cleanup = Link::cleanup;
  return true;
}

void AsyncRedis::send(std::vector<std::string> args, Callback done) {
  if (!connect()) return done(nullptr);
  // argv only points into args, which is enough: hiredis copies the command into its output buffer
  // before the call returns.
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  auto* pending = new Pending{this, std::move(done)};
  if (redisAsyncCommandArgv(link_->context, onReply, pending, static_cast<int>(argv.size()), argv.data(),
                            lengths.data()) != REDIS_OK) {
    // hiredis did not take the command, so onReply() will not come to free this Pending.
    Callback failed = std::move(pending->done);
    delete pending;
    return failed(nullptr);
  }
  sent_.push_back(std::chrono::steady_clock::now());
  watch();
}

void AsyncRedis::onReply(redisAsyncContext*, void* reply, void* privdata) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(privdata));
  if (!pending->owner->sent_.empty()) pending->owner->sent_.pop_front();
  pending->done(static_cast<const redisReply*>(reply));
}

/// A Redis that stopped answering (stopped, not gone) is given up after kLongest, so no
/// read waits on it for longer.
void AsyncRedis::watch() {
  if (watching_) return;
  watching_ = true;
  // A check each 125 ms gives a silent Redis up between 500 and about 625 ms after its oldest
  // unanswered command.
  watchdog_.expires_after(kLongest / 4);
  watchdog_.async_wait(asio::bind_executor(strand_, [this](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled: this connection may be gone
    watching_ = false;
    if (!sent_.empty() && std::chrono::steady_clock::now() - sent_.front() > kLongest && link_ &&
        link_->context) {
      redisAsyncFree(link_->context);  // every pending callback gets null
      sent_.clear();
    }
    if (!sent_.empty()) watch();
  }));
}

}  // namespace server
