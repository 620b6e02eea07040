/*
 * Runs an httplib server on a free loopback port with a listener thread and a worker pool, and
 * adds up the CPU time of those threads. Each thread puts its own clock in the shared `Clocks`,
 * which `cpu_time` later reads from the caller's thread. The constructor returns once the server
 * is running, and the destructor stops it and joins the listener. The free functions turn httplib
 * requests into records and canned replies into responses.
 */
#include "norva-connectors/testing/local_http.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

namespace norva::connectors::testing {

namespace {

clockid_t own_cpu_clock() {
  clockid_t clock{};
  pthread_getcpuclockid(pthread_self(), &clock);
  return clock;
}

}  // namespace

// The CPU clocks of the server's threads.
struct LocalHttpServer::Clocks {
  std::mutex mutex;
  std::vector<clockid_t> threads;

  // A worker calls this for each job it runs, so a known clock is skipped; otherwise its time
  // would be counted once per job.
  void add(clockid_t clock) {
    const std::lock_guard lock(mutex);
    if (std::find(threads.begin(), threads.end(), clock) == threads.end()) threads.push_back(clock);
  }
};

// httplib's pool, each worker noting its clock when it takes a connection.
class LocalHttpServer::Workers final : public httplib::TaskQueue {
 public:
  explicit Workers(std::shared_ptr<Clocks> clocks)
      : clocks_(std::move(clocks)), pool_(CPPHTTPLIB_THREAD_POOL_COUNT) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([clocks = clocks_, fn = std::move(fn)] {
      // Taken inside the job, because `own_cpu_clock` reads the calling thread: here that is the
      // worker, not the thread that enqueued.
      clocks->add(own_cpu_clock());
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::shared_ptr<Clocks> clocks_;
  httplib::ThreadPool pool_;
};

LocalHttpServer::LocalHttpServer(const std::function<void(httplib::Server&)>& routes)
    : clocks_(std::make_shared<Clocks>()) {
  routes(server_);
  // Set before listening starts, as httplib calls it then to make its pool; httplib deletes the
  // returned object.
  server_.new_task_queue = [clocks = clocks_] { return new Workers(clocks); };
  // Binding comes before the thread starts, so `port_` is known to `url` and a free port is picked
  // by the system.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] {
    clocks_->add(own_cpu_clock());
    server_.listen_after_bind();
  });
  // A stop that comes before the listener runs is lost and the join never returns.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::chrono::nanoseconds LocalHttpServer::cpu_time() const {
  const std::lock_guard lock(clocks_->mutex);
  std::chrono::nanoseconds total{};
  for (const clockid_t clock : clocks_->threads) {
    timespec used{};
    // A clock that can't be read adds nothing. One reading 2 s and 500,000,000 ns adds 2.5 s.
    if (clock_gettime(clock, &used) == 0)
      total += std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }
  return total;
}

LocalHttpServer::~LocalHttpServer() {
  server_.stop();
  thread_.join();
}

void send_fake_reply(const FakeReply& reply, httplib::Response& res, const char* content_type) {
  res.status = reply.status;
  if (reply.drop) {
    // Announces 16 bytes, then the provider fails before writing one, so the client sees the
    // status and headers but a body cut short.
    res.set_content_provider(16, content_type,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, content_type);
}

FakeRequest record_fake_request(const httplib::Request& req, std::string_view base_path) {
  FakeRequest request{req.method, req.target, {}, req.body, {}};
  // With base "/api/v1", "/api/v1/orders?page=2" is recorded as "/orders?page=2"; a target outside
  // the base is kept whole.
  if (!base_path.empty() && request.target.starts_with(base_path)) {
    request.target.erase(0, base_path.size());
  }
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  for (const auto& [name, part] : req.files) {
    request.parts.push_back({name, part.filename, part.content_type, part.content});
  }
  return request;
}

std::string LocalHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace norva::connectors::testing
