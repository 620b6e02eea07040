// Test https for the host's outbound requests: a test certificate authority with a server
// certificate for 127.0.0.1 and "fetch.test", a local https server on a free loopback port that
// serves with it, and the fetch rules that let a recipe fetch reach such a server
// (outbound_http.hpp, testing::loopback_fetch_rules).
//
// Test code only: linked into test executables, never into the shipped libraries.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace norva::chat_host::testing {

// Writes ca.pem (the authority), server.pem and server-key.pem into `dir`.
void write_test_pki(const std::filesystem::path& dir);

// An https server with the certificate of write_test_pki in `pki_dir`, serving the routes that
// `routes` sets, from a thread of its own until it is destroyed.
class LocalHttpsServer {
 public:
  LocalHttpsServer(const std::filesystem::path& pki_dir,
                   const std::function<void(httplib::SSLServer&)>& routes);
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;
  ~LocalHttpsServer();

  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace norva::chat_host::testing
