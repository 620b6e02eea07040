#include "norva-chat-host/testing/local_https.hpp"

#include <chrono>
#include <fstream>
#include <utility>

#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-inference/testing/test_pki.hpp"

namespace norva::chat_host {

// The test switch: fetches may reach this machine's loopback servers, trusting the test
// authority. Test executables only.
FetchRules testing::loopback_fetch_rules(std::shared_ptr<const std::string> trusted_pem) {
  FetchRules rules;
  rules.loopback_allowed_ = true;
  rules.trusted_pem_ = std::move(trusted_pem);
  return rules;
}

namespace testing {

void write_test_pki(const std::filesystem::path& dir) {
  const inference::testing::TestPki pki =
      inference::testing::make_test_pki("IP:127.0.0.1,DNS:fetch.test");
  std::ofstream(dir / "ca.pem") << pki.ca_pem;
  std::ofstream(dir / "server.pem") << pki.server_pem;
  std::ofstream(dir / "server-key.pem") << pki.server_key_pem;
}

LocalHttpsServer::LocalHttpsServer(const std::filesystem::path& pki_dir,
                                   const std::function<void(httplib::SSLServer&)>& routes)
    : server_((pki_dir / "server.pem").c_str(), (pki_dir / "server-key.pem").c_str()) {
  routes(server_);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop that comes before the listener runs is lost and the join never returns.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpsServer::~LocalHttpsServer() {
  server_.stop();
  thread_.join();
}

std::string LocalHttpsServer::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

}  // namespace testing

}  // namespace norva::chat_host
