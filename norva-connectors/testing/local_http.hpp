// A plain-http fake server on a free loopback port (127.0.0.1), serving the routes that `routes`
// sets from a thread of its own until it is destroyed; the https one is
// chat_host::testing::LocalHttpsServer (norva-chat-host/testing/local_https.hpp), with the test
// authority of write_test_pki. For tests of connectors against local fakes. It counts the CPU
// time its own threads (the listener and the workers that serve connections) have used, so that a
// benchmark can take the server's work out of a client's time.
//
// Test code only.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace norva::connectors::testing {

// What a fake answers to one request, and what it recorded of one.
struct FakeReply {
  int status = 200;
  std::string body;
  bool drop = false;  // close the connection before the body: the client gets no answer
};

// One part of a multipart form a fake received.
struct FakePart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct FakeRequest {
  std::string method;
  std::string target;  // below the fake's base path, with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             // empty for a multipart form, whose parts are below
  std::vector<FakePart> parts;  // by field name
};

// Sets `res` to `reply`; a dropped reply breaks off before its body.
void send_fake_reply(const FakeReply& reply, httplib::Response& res,
                     const char* content_type = "application/json");
// The recorded form of `req`, its target cut by `base_path` when it starts with it.
FakeRequest record_fake_request(const httplib::Request& req, std::string_view base_path = {});

class LocalHttpServer {
 public:
  explicit LocalHttpServer(const std::function<void(httplib::Server&)>& routes);
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer();

  std::string url(std::string_view path = {}) const;
  // The CPU time the server's threads have used so far (a worker counts from the first
  // connection it serves).
  std::chrono::nanoseconds cpu_time() const;

 private:
  struct Clocks;
  class Workers;
  std::shared_ptr<Clocks> clocks_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace norva::connectors::testing
