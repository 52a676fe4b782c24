#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>  // before Boost.Asio, whose 1.74 headers use std::exchange unincluded
#include <vector>

#include "server/api.h"

namespace server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
  std::filesystem::path web;  ///< the built page; empty: the API alone
  std::filesystem::path tlsCert, tlsKey;
  std::vector<std::string> trustedProxies;  ///< peers whose X-Forwarded-Proto is believed
  int threads = 4;                          ///< network threads
  int workers = 32;                         ///< threads that answer requests (they wait on the database)
  /// Redis, for board reads answered on the network threads (one connection a thread);
  /// empty: every read goes to a worker.
  std::string redis;
};

/// The page and the API on one origin, HTTP/1.1 over Boost.Beast, TLS through Asio's
/// OpenSSL when a certificate is given.
class HttpServer {
 public:
  HttpServer(const ServerOptions& options, Api& api);
  ~HttpServer();
  /// Binds; false with error set when the address cannot be taken or TLS cannot start.
  bool open(std::string& error);
  /// The port bound (the one asked, or the one picked for port 0).
  unsigned short port() const;
  /// Serves until drain() has let every request in flight finish.
  void run();
  /// Stops taking connections; run() returns once requests in flight are answered.
  void drain();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// Reads one whole request from bytes as a connection does, with the same limits; false
/// when they hold no request or break a limit.
bool parseRequest(std::string_view bytes, Request& out);

/// The static file a path asks for in the page's folder; empty when it names none (or
/// tries to leave the folder).
std::filesystem::path pageFile(const std::filesystem::path& root, std::string_view path);

}  // namespace server
