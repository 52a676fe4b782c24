#pragma once

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>  // before Boost.Asio, whose 1.74 headers use std::exchange unincluded
#include <vector>

namespace server {

/// One Redis connection driven by Asio through hiredis's asynchronous API: commands are
/// sent and answered without a thread waiting on them. Everything runs on a strand of
/// its own; a reply is handed to its callback there and is valid during the call only
/// (null when Redis failed, went away or took too long). The connection is made on first
/// use and made again after it was lost.
class AsyncRedis {
 public:
  using Callback = std::function<void(const redisReply*)>;
  /// url as for Ranks: unix:///path/to.sock or redis://host:port
  AsyncRedis(boost::asio::io_context& io, std::string url);
  ~AsyncRedis();
  AsyncRedis(const AsyncRedis&) = delete;
  AsyncRedis& operator=(const AsyncRedis&) = delete;

  /// Sends one command from any thread; done runs on this connection's strand.
  void command(std::vector<std::string> args, Callback done);

  /// How long a reply may take before the connection is given up (its callbacks get null).
  static constexpr auto kLongest = std::chrono::milliseconds(500);
  /// How long after a failed connect the next one is tried (till then commands fail at once).
  static constexpr auto kRetry = std::chrono::milliseconds(100);

 private:
  struct Link;
  void send(std::vector<std::string> args, Callback done);
  bool connect();
  void watch();
  static void onReply(redisAsyncContext* c, void* reply, void* privdata);

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::string url_;
  std::shared_ptr<Link> link_;  ///< the live connection, or null
  std::chrono::steady_clock::time_point nextTry_{};
  boost::asio::steady_timer watchdog_;
  bool watching_ = false;
  std::deque<std::chrono::steady_clock::time_point> sent_;  ///< when each unanswered command went
};

}  // namespace server
