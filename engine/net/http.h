#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// HTTP for the game's online parts: a request goes out, its answer comes back later on the
// main thread, so that no frame ever waits for the network.

namespace engine {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  ///< besides Content-Type for a body
  std::string body;                                          ///< sent as application/json when not empty
};

struct HttpResponse {
  int status = 0;     ///< the HTTP status; 0: no answer came (no network, refused, timed out)
  std::string body;   ///< the answer's body
  std::string error;  ///< why no answer came, one phrase; empty when one did
};

/// Sends requests and hands their answers back through poll().
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Starts a request; `done` gets its answer from a later poll(), on the calling thread.
  virtual void send(HttpRequest request, std::function<void(HttpResponse)> done) = 0;
  /// Calls `done` for each answer that has come, in the order they came.
  virtual void poll() = 0;
  /// Requests sent whose answer has not been handed back yet.
  virtual int pending() const = 0;
};

/// How a client waits for the network.
enum class HttpWait {
  worker,  ///< on a thread of its own: a frame never waits (the window)
  inSend,  ///< inside send, so that answers come at a known frame (the driver, tests)
};

/// This build's client: libcurl on the desktop, fetch in the page (which always works
/// beside the frames, whatever `wait` says). Requests time out after `timeoutSeconds`.
std::unique_ptr<HttpClient> makeHttpClient(HttpWait wait, double timeoutSeconds = 15);

}  // namespace engine
