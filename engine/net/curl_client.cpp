/*
 * Carries each request from send to its callback. In worker mode send queues a job and the worker
 * thread performs the jobs in order; in inSend mode the transfer runs before send returns. Either
 * way the answer lands in answers_ and the callback runs only from poll. mutex_ guards queue_ and
 * stopping_, while closing_ is atomic because a running transfer reads it without the lock.
 */
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/net/answer_queue.h"
#include "engine/net/http.h"

// The desktop's client: libcurl's easy interface, one request at a time, on a worker thread
// or inside send.

namespace engine {
namespace {

// libcurl calls this for each piece received; returning a count other than the one given would
// abort the transfer.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

/// Ends a transfer in flight once the client is being closed.
int stopWhenAsked(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

HttpResponse perform(const HttpRequest& request, double timeoutSeconds, std::atomic<bool>& stopping) {
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpResponse response;
  CURL* curl = curl_easy_init();
  if (!curl) {
    response.error = "libcurl could not start";
    return response;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  if (!request.body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // An empty POST comes here too, so that it is sent with a length of 0. libcurl keeps the body
  // pointer without copying, so request must outlive the perform call.
  if (!request.body.empty() || request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutSeconds * 1000));
  // Keeps libcurl from using signals for timeouts, which do not mix with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Progress calls are off by default; without this stopWhenAsked would not run and closing would
  // wait out the transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopWhenAsked);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping);
  // Only the web's own schemes: a server setting of file:// or the like reads nothing.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  char why[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, why);
  CURLcode rc = curl_easy_perform(curl);
  // OK means that the exchange finished, not that the server agreed: a 404 comes back with its
  // status and body and no error.
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
  } else {
    // A transfer that broke off may have stored part of a body.
    response.body.clear();
    response.error = why[0] ? why : curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return response;
}

class CurlClient : public HttpClient {
 public:
  CurlClient(HttpWait wait, double timeout) : wait_(wait), timeout_(timeout) {
    if (wait_ == HttpWait::worker) worker_ = std::thread([this] { work(); });
  }
  ~CurlClient() override {
    if (!worker_.joinable()) return;
    {
      // Set under the mutex so the worker cannot check the flag, miss the change and then sleep
      // through the notify.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Makes a transfer under way abort at its next progress call, so that join need not wait for
    // the full timeout.
    closing_ = true;
    wake_.notify_all();
    worker_.join();
  }

  void send(HttpRequest request, std::function<void(HttpResponse)> done) override {
    answers_.sent();
    if (wait_ == HttpWait::inSend) {
      answers_.arrived(perform(request, timeout_, closing_), std::move(done));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(request), std::move(done)});
    }
    wake_.notify_one();
  }

  void poll() override { answers_.poll(); }

  int pending() const override { return answers_.pending(); }

 private:
  struct Job {
    HttpRequest request;
    std::function<void(HttpResponse)> done;
  };
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Requests still queued at the end are dropped: what they carried waits in the save.
      if (stopping_) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released for the transfer so that send can queue more meanwhile; the job was
      // moved out first, so queue_ may change freely.
      lock.unlock();
      answers_.arrived(perform(job.request, timeout_, closing_), std::move(job.done));
      lock.lock();
    }
  }

  HttpWait wait_;
  double timeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  AnswerQueue answers_;
  bool stopping_ = false;
  std::atomic<bool> closing_{false};
  std::thread worker_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(HttpWait wait, double timeoutSeconds) {
  return std::make_unique<CurlClient>(wait, timeoutSeconds);
}

}  // namespace engine
