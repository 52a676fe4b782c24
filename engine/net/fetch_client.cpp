/*
 * Starts one browser fetch per request and queues the answer for poll. send packs the request,
 * callback and header pointers into a heap Job that the fetch carries as userData; finished takes
 * the Job back, moves the answer into the owner's queue and frees the Job. The callback itself
 * runs later, from poll.
 */
#include <emscripten/fetch.h>

#include <cstring>
#include <memory>

#include "engine/net/answer_queue.h"
#include "engine/net/http.h"

// The page's client: the browser's fetch, which never holds up a frame.

namespace engine {
namespace {

class FetchClient : public HttpClient {
 public:
  explicit FetchClient(double timeout) : timeout_(timeout) {}

  void send(HttpRequest request, std::function<void(HttpResponse)> done) override {
    answers_.sent();
    auto job = std::make_unique<Job>();
    job->owner = this;
    job->request = std::move(request);
    job->done = std::move(done);
    for (const auto& [name, value] : job->request.headers) {
      job->headerTexts.push_back(name);
      job->headerTexts.push_back(value);
    }
    if (!job->request.body.empty()) {
      job->headerTexts.push_back("Content-Type");
      job->headerTexts.push_back("application/json");
    }
    // Pointers are taken only once headerTexts is complete, since a growing vector moves its
    // strings. The null after them ends the list of names and values.
    for (const std::string& t : job->headerTexts) job->headers.push_back(t.c_str());
    job->headers.push_back(nullptr);
    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    // The init call zeroes attr, so copying at most one byte less than the array holds leaves a
    // terminator.
    std::strncpy(attr.requestMethod, job->request.method.c_str(), sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.requestHeaders = job->headers.data();
    if (!job->request.body.empty()) {
      attr.requestData = job->request.body.data();
      attr.requestDataSize = job->request.body.size();
    }
    attr.timeoutMSecs = static_cast<unsigned>(timeout_ * 1000);
    attr.onsuccess = finished;
    attr.onerror = finished;
    attr.userData = job.get();
    // The Job must stay alive until the fetch ends, because attr points into its headers and body;
    // finished deletes it.
    Job* kept = job.release();
    emscripten_fetch(&attr, kept->request.url.c_str());
  }

  void poll() override { answers_.poll(); }

  int pending() const override { return answers_.pending(); }

 private:
  struct Job {
    FetchClient* owner = nullptr;
    HttpRequest request;
    std::function<void(HttpResponse)> done;
    std::vector<std::string> headerTexts;
    std::vector<const char*> headers;
  };
  // Both outcomes come here: fetch reports an HTTP error status through onerror too.
  static void finished(emscripten_fetch_t* fetch) {
    std::unique_ptr<Job> job(static_cast<Job*>(fetch->userData));
    HttpResponse response;
    response.status = fetch->status;
    if (fetch->status == 0)
      response.error = "no answer from " + job->request.url;
    else if (fetch->data && fetch->numBytes)
      response.body.assign(fetch->data, static_cast<std::size_t>(fetch->numBytes));
    // Closing frees the fetch's data, so the body has to be copied before this.
    emscripten_fetch_close(fetch);
    job->owner->answers_.arrived(std::move(response), std::move(job->done));
  }

  double timeout_;
  AnswerQueue answers_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(HttpWait, double timeoutSeconds) {
  return std::make_unique<FetchClient>(timeoutSeconds);
}

}  // namespace engine
