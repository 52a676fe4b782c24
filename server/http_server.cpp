/*
 * Serves the API and the web page's files over HTTP or TLS with Boost.Beast. open() reads the
 * options and binds the port, then run() blocks while accept() spreads connections over the event
 * loops. A Session reads one request at a time and tries the cheapest answer first: a board body
 * kept by the API, then a Redis read on its own loop, then a worker thread. The answer is written
 * on the connection's loop, and the next read starts from there. inFlight counts requests being
 * received or answered, and drain() waits for it to reach zero before the loops stop.
 */
#include "server/http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "server/ranks.h"
#include "server/redis_async.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Covers the TLS handshake, and then header and body of a request together, since read() sets it
// once. It also ends a kept-alive connection that stays idle this long.
constexpr auto kReadTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr std::size_t kLargestHeader = 16 * 1024;

// The match is exact and by the last extension: app.js gives text/javascript, while APP.JS falls
// through to application/octet-stream.
std::string contentType(const std::filesystem::path& file) {
  static const std::pair<const char*, const char*> types[] = {{".html", "text/html; charset=utf-8"},
                                                              {".js", "text/javascript"},
                                                              {".wasm", "application/wasm"},
                                                              {".json", "application/json"},
                                                              {".css", "text/css"},
                                                              {".png", "image/png"},
                                                              {".webp", "image/webp"},
                                                              {".svg", "image/svg+xml"},
                                                              {".ico", "image/x-icon"},
                                                              {".webmanifest", "application/manifest+json"},
                                                              {".data", "application/octet-stream"},
                                                              {".txt", "text/plain; charset=utf-8"}};
  std::string ext = file.extension().string();
  for (auto [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

bool fromHex(char c, int& v) {
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return false;
  return true;
}

/// The limits every request is read under.
void limit(http::request_parser<http::string_body>& parser) {
  parser.header_limit(kLargestHeader);
  parser.body_limit(kLargestBody);
}

}  // namespace

// Parses one request that is wholly in memory, under the same limits as the network path. A
// request cut short gives false and leaves out as it was; bytes after a complete one are ignored.
// out.secure is not set here.
bool parseRequest(std::string_view bytes, Request& out) {
  http::request_parser<http::string_body> parser;
  limit(parser);
  // Lets a single put() go on from the header into the body; without it the parser stops after the
  // header and is_done() fails for a request with a body.
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec || used > bytes.size() || !parser.is_done()) return false;
  const auto& req = parser.get();
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  out.authorization = std::string(req[http::field::authorization]);
  out.contentEncoding = std::string(req[http::field::content_encoding]);
  out.body = req.body();
  return true;
}

// Turns a request path into a regular file under root, or an empty path when there is none.
// Decoding comes before the split into segments, so /%2e%2e/x becomes /../x and is refused for its
// leading dot.
std::filesystem::path pageFile(const std::filesystem::path& root, std::string_view path) {
  if (root.empty() || path.empty() || path[0] != '/') return {};
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%') {
      int hi = 0, lo = 0;
      // Both digits must lie inside the path: /%41 has 4 characters and gives A, /%4 has 3 and is
      // refused.
      if (i + 2 >= path.size() || !fromHex(path[i + 1], hi) || !fromHex(path[i + 2], lo)) return {};
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return {};
  // Every segment a plain name: no "..", no ".", no hidden files.
  std::filesystem::path relative;
  std::size_t start = 1;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string segment = decoded.substr(start, end - start);
    if (!segment.empty()) {
      if (segment[0] == '.') return {};
      relative /= segment;
    }
    start = end + 1;
  }
  // Reached for / and for paths made of slashes alone. A directory below root gets no index page,
  // because the check below wants a regular file.
  if (relative.empty()) relative = "index.html";
  std::filesystem::path file = root / relative;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  return file;
}

struct HttpServer::Impl {
  ServerOptions options;
  Api& api;
  /// One event loop a network thread: a connection, its Redis reads and its timers stay on
  /// one thread, so answering a read wakes no other. The first also accepts.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // Keeps a loop's run() from returning while it has no connection; stop() lets go of them.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  // The first loop, which the acceptor, the retry timer and the drain use. It refers into loops,
  // so loops must be declared before it and acceptor after it.
  asio::io_context& io;
  asio::thread_pool workers;
  std::unique_ptr<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::vector<asio::ip::address> trusted;
  // Goes up in onHeader() or refuse(), and down when the write ends or the body fails to arrive. A
  // path that misses one side makes drain() wait for its deadline or stop too early.
  std::atomic<int> inFlight{0};
  std::atomic<bool> draining{false};
  std::vector<std::unique_ptr<AsyncRedis>> redis;  ///< one a loop, after them: closed before them
  std::atomic<unsigned> nextLoop{0};

  // Zero or a negative count still gives one loop, which io needs. The 1 passed to io_context says
  // that a single thread runs it.
  static std::vector<std::unique_ptr<asio::io_context>> makeLoops(int n) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < std::max(1, n); ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  Impl(const ServerOptions& o, Api& a)
      : options(o),
        api(a),
        loops(makeLoops(o.threads)),
        io(*loops[0]),
        workers(static_cast<std::size_t>(o.workers)) {
    for (auto& loop : loops) {
      keepRunning.push_back(asio::make_work_guard(*loop));
      // redis is either empty or has one client a loop in the same order, so a session can use its
      // loop's index for both.
      if (!o.redis.empty()) redis.push_back(std::make_unique<AsyncRedis>(*loop, o.redis));
    }
  }

  void stop() {
    for (auto& guard : keepRunning) guard.reset();
    for (auto& loop : loops) loop->stop();
  }

  /// The request as the API takes it.
  Request apiRequest(const http::request<http::string_body>& req, const asio::ip::address& peer,
                     bool overTls) {
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.authorization = std::string(req[http::field::authorization]);
    r.contentEncoding = std::string(req[http::field::content_encoding]);
    r.body = req.body();
    bool proxied = false;
    // The forwarded header counts only from a listed proxy, as any client can send it. From an
    // unlisted peer it changes nothing, and the request is secure only over TLS or from loopback.
    for (const auto& a : trusted) proxied = proxied || a == peer;
    r.secure = overTls || peer.is_loopback() ||
               (proxied && beast::iequals(req["X-Forwarded-Proto"], beast::string_view("https")));
    return r;
  }

  /// The API's answer as HTTP.
  void fill(http::response<http::string_body>& res, Response out) {
    // Sets no Content-Length: the caller runs prepare_payload() after this.
    res.result(static_cast<http::status>(out.status));
    res.set(http::field::content_type, out.contentType);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(out.body);
  }

  /// A board's top page answered lately, answered again on the network thread that read
  /// the request (no worker woken, no Redis); null when the request needs a worker.
  std::shared_ptr<http::response<http::string_body>> fresh(const http::request<http::string_body>& req) {
    if (req.method() != http::verb::get || req.target().rfind("/api/boards/", 0) != 0) return nullptr;
    std::string_view target(req.target().data(), req.target().size());
    bool refresh = false;
    std::shared_ptr<const std::string> body = api.freshBoard(target, &refresh);
    if (!body) return nullptr;
    // This request still gets the body at hand while a worker makes the next one. The target is
    // copied because the view points into the session's request, which the next read replaces.
    if (refresh) asio::post(workers, [this, t = std::string(target)] { api.refreshBoard(t); });
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
    res->set(http::field::server, "tunepop-server");
    res->keep_alive(req.keep_alive() && !draining);
    res->set(http::field::content_type, "application/json");
    res->set(http::field::cache_control, "no-store");
    res->body() = *body;
    res->prepare_payload();
    return res;
  }

  /// The answer to one request (runs on a worker thread).
  http::response<http::string_body> respond(const http::request<http::string_body>& req,
                                            const asio::ip::address& peer, bool overTls) {
    std::string target(req.target());
    http::response<http::string_body> res;
    res.version(11);
    res.set(http::field::server, "tunepop-server");
    res.keep_alive(req.keep_alive() && !draining);
    if (target.rfind("/api/", 0) == 0 || target == "/api") {
      fill(res, api.handle(apiRequest(req, peer, overTls)));
    } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
      res.result(http::status::method_not_allowed);
      res.set(http::field::content_type, "text/plain");
      res.body() = "only GET and HEAD here\n";
    } else {
      // The query is cut off first: /index.html?v=2 looks for /index.html.
      std::filesystem::path file = pageFile(options.web, target.substr(0, target.find('?')));
      std::ifstream in(file, std::ios::binary);
      if (file.empty() || !in) {
        res.result(http::status::not_found);
        res.set(http::field::content_type, "text/plain");
        res.body() = "not found\n";
      } else {
        std::ostringstream content;
        content << in.rdbuf();
        res.result(http::status::ok);
        res.set(http::field::content_type, contentType(file));
        res.body() = content.str();
        // HEAD reports the size that GET would send, without the body. It returns before
        // prepare_payload(), which would set the length from the body just cleared.
        if (req.method() == http::verb::head) {
          std::size_t size = res.body().size();
          res.body().clear();
          res.content_length(size);
          return res;
        }
      }
    }
    res.prepare_payload();
    return res;
  }
};

namespace {

/// One connection: reads requests one after another, each answered on a worker thread but
/// board reads, answered here from Redis (asynchronously) when they need no PostgreSQL.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(Stream stream, HttpServer::Impl& server, std::size_t loop, asio::ip::address peer, bool overTls)
      : stream_(std::move(stream)), server_(server), loop_(loop), peer_(std::move(peer)), overTls_(overTls) {}

  // Needs a shared_ptr to the session already. From here on the pending handlers own it: each
  // holds self, and when one ends without starting another step, the session and its socket go.
  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read();
    } else {
      beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->read();
                              });
    }
  }

 private:
  void read() {
    // A parser takes one message, so each request gets a new one with its limits set again.
    parser_.emplace();
    limit(*parser_);
    beast::get_lowest_layer(stream_).expires_after(kReadTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  // A request is in flight from its header on: a drain waits for it to arrive whole and be
  // answered.
  void onHeader(beast::error_code ec) {
    if (ec) return onError(ec);
    ++server_.inFlight;
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onError(beast::error_code ec) {
    // The two limits get an answer with the reason; other errors, such as a timeout or the client
    // hanging up, just close.
    if (ec == http::error::body_limit)
      return refuse(http::status::payload_too_large, "at most 256 KB a body");
    if (ec == http::error::header_limit)
      return refuse(http::status::request_header_fields_too_large, "headers too large");
    close();
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      // Takes back the count from onHeader(), because refuse() adds its own for the answer it
      // writes.
      --server_.inFlight;
      return onError(ec);
    }
    request_ = parser_->release();
    // fresh() and quick() handle board GETs alone and may decline; what they decline goes to a
    // worker.
    if (auto res = server_.fresh(request_)) return write(res);
    if (!quick()) toWorker();
  }

  /// A board read sent to Redis, answered on this connection's loop; false when it needs
  /// a worker.
  bool quick() {
    if (server_.redis.empty() || request_.method() != http::verb::get ||
        request_.target().rfind("/api/boards/", 0) != 0)
      return false;
    std::optional<Api::QuickRead> read =
        server_.api.quickBoard(server_.apiRequest(request_, peer_, overTls_));
    if (!read) return false;
    // Shared because both callbacks below need player and top after this function has returned;
    // only the command is moved out.
    auto shared = std::make_shared<Api::QuickRead>(std::move(*read));
    server_.redis[loop_]->command(
        std::move(shared->command), [self = this->shared_from_this(), shared](const redisReply* reply) {
          // The reply lives for this call only: read here, answered on the connection's loop.
          std::optional<Ranks::Page> page = Ranks::pageOf(reply, shared->player.has_value(), !shared->top);
          asio::post(self->stream_.get_executor(), [self, shared, page = std::move(page)] {
            // No answer from the Redis page means the request starts over on a worker, so the
            // client sees no error.
            std::optional<Response> out = self->server_.api.quickAnswer(*shared, page);
            if (!out) return self->toWorker();
            auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
            res->set(http::field::server, "tunepop-server");
            res->keep_alive(self->request_.keep_alive() && !self->server_.draining);
            self->server_.fill(*res, std::move(*out));
            res->prepare_payload();
            self->write(res);
          });
        });
    return true;
  }

  void toWorker() {
    // The worker reads request_ without a lock. That holds because the next read starts only after
    // this answer is written, and the stream itself is touched again on its own loop, through the
    // post below.
    asio::post(server_.workers, [self = this->shared_from_this()] {
      auto res = std::make_shared<http::response<http::string_body>>(
          self->server_.respond(self->request_, self->peer_, self->overTls_));
      asio::post(self->stream_.get_executor(), [self, res] { self->write(res); });
    });
  }

  void refuse(http::status status, const char* why) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, "application/json");
    res->body() = std::string("{\"error\":\"") + why + "\"}";
    // The rest of the oversized request is still unread, so the next request could not be found on
    // this connection.
    res->keep_alive(false);
    res->prepare_payload();
    ++server_.inFlight;
    write(res);
  }

  // The handler holds res because async_write works on the message itself until it ends. Callers
  // must have counted the request in inFlight already.
  void write(std::shared_ptr<http::response<http::string_body>> res) {
    beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
    http::async_write(stream_, *res,
                      [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
                        --self->server_.inFlight;
                        if (ec || !res->keep_alive() || self->server_.draining) return self->close();
                        self->read();
                      });
  }

  // Ends the sending side alone. No further step is started, so the socket closes when the last
  // handler lets go of the session.
  void close() {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    } else {
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Stream stream_;
  HttpServer::Impl& server_;
  std::size_t loop_;  ///< the event loop this connection is on
  asio::ip::address peer_;
  bool overTls_;
  // Keeps bytes that arrived beyond the current request, so it must live on from one read to the
  // next.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Stays unchanged from onRead() until the answer is written.
  http::request<http::string_body> request_;
};

// Takes one connection and hands it to the loops in turn: with 3 loops, connections go to 0, 1, 2,
// 0. The socket is made on the chosen loop, while this handler runs on the acceptor's.
void accept(HttpServer::Impl& s) {
  std::size_t loop = s.nextLoop++ % s.loops.size();
  s.acceptor.async_accept(asio::any_io_executor(s.loops[loop]->get_executor()), [&s, loop](
                                                                                    beast::error_code ec,
                                                                                    tcp::socket socket) {
    if (ec) {
      // drain() closed the acceptor, so accepting ends here.
      if (!s.acceptor.is_open()) return;
      // Out of descriptors and the like: try again shortly rather than spin.
      auto timer = std::make_shared<asio::steady_timer>(s.io, std::chrono::milliseconds(50));
      timer->async_wait([&s, timer](beast::error_code) { accept(s); });
      return;
    }
    beast::error_code peerError;
    // A client already gone gives an unspecified address instead of an exception; the session then
    // ends at its first read.
    asio::ip::address peer = socket.remote_endpoint(peerError).address();
    socket.set_option(tcp::no_delay(true), peerError);
    if (s.tls) {
      std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
          beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *s.tls), s, loop, peer,
          true)
          ->start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), s, loop, peer, false)
          ->start();
    }
    accept(s);
  });
}

// Looks at the count every 10 ms and stops the loops when it is zero or the deadline has passed,
// even if requests are then left unanswered.
void waitForRequests(HttpServer::Impl& s, std::shared_ptr<asio::steady_timer> timer,
                     std::chrono::steady_clock::time_point deadline) {
  if (s.inFlight == 0 || std::chrono::steady_clock::now() > deadline) {
    s.stop();
    return;
  }
  timer->expires_after(std::chrono::milliseconds(10));
  timer->async_wait([&s, timer, deadline](beast::error_code) { waitForRequests(s, timer, deadline); });
}

}  // namespace

HttpServer::HttpServer(const ServerOptions& options, Api& api)
    : impl_(std::make_unique<Impl>(options, api)) {}
HttpServer::~HttpServer() {
  // Jobs on the workers use Impl and the API, so they must finish before the members are
  // destroyed.
  impl_->workers.join();
}

// Call once before run(). On false, error holds a message for the user and the server must not be
// run.
bool HttpServer::open(std::string& error) {
  Impl& s = *impl_;
  for (const std::string& p : s.options.trustedProxies) {
    beast::error_code ec;
    auto a = asio::ip::make_address(p, ec);
    if (ec) {
      error = "--trust-proxy: '" + p + "' is not an IP address";
      return false;
    }
    s.trusted.push_back(a);
  }
  if (!s.options.tlsCert.empty() || !s.options.tlsKey.empty()) {
    if (s.options.tlsCert.empty() || s.options.tlsKey.empty()) {
      error = "--tls-cert and --tls-key go together";
      return false;
    }
    s.tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    s.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                       asio::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    s.tls->use_certificate_chain_file(s.options.tlsCert.string(), ec);
    if (ec) {
      error = "cannot use the certificate '" + s.options.tlsCert.string() + "' (" + ec.message() + ")";
      return false;
    }
    s.tls->use_private_key_file(s.options.tlsKey.string(), asio::ssl::context::pem, ec);
    if (ec) {
      error = "cannot use the key '" + s.options.tlsKey.string() + "' (" + ec.message() + ")";
      return false;
    }
  }
  beast::error_code ec;
  auto address = asio::ip::make_address(s.options.host, ec);
  if (ec) {
    error = "--listen: '" + s.options.host + "' is not an IP address";
    return false;
  }
  tcp::endpoint endpoint(address, s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it worked, so ec keeps the first error. reuse_address
  // lets a restarted server bind while old connections still linger.
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) + " (" +
            ec.message() + ")";
    return false;
  }
  return true;
}

// The port really bound, which differs from the option when that is 0 and the system picks one; 0
// when the acceptor is not open.
unsigned short HttpServer::port() const {
  beast::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

// Runs the first loop on the calling thread and the others on their own: 4 loops start 3 threads.
// It returns after drain() has stopped them.
void HttpServer::run() {
  Impl& s = *impl_;
  accept(s);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.loops.size(); ++i) threads.emplace_back([&s, i] { s.loops[i]->run(); });
  s.io.run();
  for (std::thread& t : threads) t.join();
}

// Returns at once and may be called from another thread, as the work is posted to the first loop.
// run() ending is the sign that it is done.
void HttpServer::drain() {
  Impl& s = *impl_;
  asio::post(s.io, [&s] {
    // Set before the acceptor closes, so answers from now on end their connections instead of
    // waiting for another request.
    s.draining = true;
    beast::error_code ignored;
    s.acceptor.close(ignored);
    // Requests in flight are answered; then the loop ends (idle connections are dropped).
    waitForRequests(s, std::make_shared<asio::steady_timer>(s.io),
                    std::chrono::steady_clock::now() + std::chrono::seconds(30));
  });
}

}  // namespace server
