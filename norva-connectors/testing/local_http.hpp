// A plain-http fake server on a free loopback port (127.0.0.1), serving the routes that `routes`
// sets from a thread of its own until it is destroyed; the https one is
// chat_host::testing::LocalHttpsServer (norva-chat-host/testing/local_https.hpp), with the test
// authority of write_test_pki. For tests of connectors against local fakes.
//
// Test code only.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace norva::connectors::testing {

class LocalHttpServer {
 public:
  explicit LocalHttpServer(const std::function<void(httplib::Server&)>& routes);
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer();

  std::string url(std::string_view path = {}) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace norva::connectors::testing
