// 1,000 CONNECT tunnels through one session's local proxy, each carrying one 16 KiB exchange
// (16 KiB up, 16 KiB back) with a loopback server, beside the same 1,000 exchanges over direct
// loopback connections to the same server, in the same run. The session's policy admits the
// test name "bank.example" (the test resolver maps it to 127.0.0.1) and the rules ("DIRECT")
// come from the proxy's cache after the first tunnel. Run pinned to one CPU with repetitions:
//
//   taskset -c 3 build/norva-browser/norva_browser_bench
//     --benchmark_filter='^BM_(DirectLoopbackConnections|TunnelsThroughTheLocalProxy)'
//     --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// (one command line)
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "norva-browser/src/proxy/proxy.hpp"
#include "norva-browser/src/runtime.hpp"
#include "norva-browser/testing/scripted_host.hpp"
#include "norva-browser/testing/test_network.hpp"
#include "norva-browser/tests/loopback.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace {

namespace browser = norva::browser;
using norva::browser::test_support::connect_to;
using norva::browser::test_support::read_bytes;
using norva::browser::test_support::send_all;

constexpr size_t kExchange = 16 * 1024;
constexpr int kTunnels = 1000;
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

// Answers each connection in turn: reads 16 KiB, writes 16 KiB back, closes.
class ExchangeServer {
 public:
  ExchangeServer() {
    listener_ = norva::browser::test_support::listen_on_loopback(port_);
    thread_ = std::thread([this] {
      const std::string reply(kExchange, 'r');
      while (true) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        norva::browser::test_support::set_read_limit(fd);
        read_bytes(fd, kExchange);
        send_all(fd, reply);
        ::close(fd);
      }
    });
  }
  uint16_t port() const noexcept { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;  // runs for the whole process
};

struct Setup {
  ExchangeServer server;
  std::shared_ptr<browser::testing::TestNameResolver> resolver =
      std::make_shared<browser::testing::TestNameResolver>(
          browser::testing::TestNameResolver::Names{{"bank.example", {"127.0.0.1"}}});
  std::shared_ptr<const browser::BrowserNetwork> network = browser::testing::test_network(resolver);
  std::shared_ptr<browser::BrowserBridge> bridge =
      std::make_shared<browser::BrowserBridge>(network);
  std::shared_ptr<browser::testing::ScriptedHost> host =
      std::make_shared<browser::testing::ScriptedHost>(bridge);
  std::shared_ptr<browser::HostSession> session;
  std::string connect_head;

  Setup() {
    host->on("open", browser::testing::ScriptedHost::ok());
    host->on("resolveProxy",
             browser::testing::ScriptedHost::ok(norva::json::Value(
                 norva::json::Value::Object{{"rules", norva::json::Value("DIRECT")}})));
    bridge->replace_host_transport(host);
    session = browser::EngineRuntime::get().run(browser::start_browser_proxy(
        bridge, "bench", browser::new_url_policy({"bank.example"}, network),
        browser::SessionPurpose::Replay));
    connect_head = fmt::format(
        "CONNECT bank.example:{0} HTTP/1.1\r\nHost: bank.example:{0}\r\n\r\n", server.port());
  }
};

Setup& setup() {
  static norva::NoDestructor<Setup> s;
  return *s;
}

void exchange(int fd, const std::string& request) {
  send_all(fd, request);
  if (read_bytes(fd, kExchange).size() != kExchange) throw std::runtime_error("short exchange");
  ::close(fd);
}

void BM_TunnelsThroughTheLocalProxy(benchmark::State& state) {
  Setup& s = setup();
  const std::string request(kExchange, 'q');
  for (auto _ : state) {
    for (int i = 0; i < kTunnels; ++i) {
      const int fd = connect_to(s.session->proxy()->port());
      send_all(fd, s.connect_head);
      if (read_bytes(fd, kEstablished.size()) != kEstablished) {
        throw std::runtime_error("the tunnel was refused");
      }
      exchange(fd, request);
    }
  }
  state.SetItemsProcessed(state.iterations() * kTunnels);
}
BENCHMARK(BM_TunnelsThroughTheLocalProxy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectLoopbackConnections(benchmark::State& state) {
  Setup& s = setup();
  const std::string request(kExchange, 'q');
  for (auto _ : state) {
    for (int i = 0; i < kTunnels; ++i) exchange(connect_to(s.server.port()), request);
  }
  state.SetItemsProcessed(state.iterations() * kTunnels);
}
BENCHMARK(BM_DirectLoopbackConnections)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
