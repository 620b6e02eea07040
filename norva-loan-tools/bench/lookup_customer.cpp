// lookup_customer over a page of 100 customers with one account list each, against a loopback
// fake of DCI that answers at once, beside the same 101 requests sent one after another with
// bare libcurl (a new handle per request, each driven by a multi handle as the host's client
// drives them), in the same run.
// The tool's call is the whole of it: the search, the account requests (a few at a time on the
// blocking pool), the card and its save into a real chat notebook; its HTTP goes through the
// kit's own connector client, its two settings are answered from memory.
//
//   taskset -c 3-6 ./build/norva-loan-tools/norva_loan_tools_bench
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// (one command line)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/testing/bare_exchange.hpp"
#include "norva-connectors/testing/forwarding_connector_host.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-loan-tools/src/dci.hpp"
#include "norva-loan-tools/src/lookup_customer.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using namespace norva;

constexpr int kCustomers = 100;

std::string customer_page() {
  std::string page = R"({"data":{"paging":{"limit":100,"offset":0,"returned":100,"total":100},)"
                     R"("customers":[)";
  for (int i = 0; i < kCustomers; ++i) {
    page +=
        fmt::format(R"({}{{"custNum":"C{}","name":"Member {}","isBusiness":"no","phone":{{"cell":)"
                    R"("555010{:04}"}},"address":{{"street":"{} Main St","city":"Springfield",)"
                    R"("state":"IL","zip5":"62701"}}}})",
                    i ? "," : "", i, i, i, i);
  }
  return page + "]}}";
}

constexpr std::string_view kAccounts =
    R"({"data":{"accounts":[{"acctNum":"0001","acctCategory":"deposit","acctType":"shareSavings",)"
    R"("status":"open","description":"Share Savings","balance":{"current":1250.5,)"
    R"("available":1200}}]}})";

// The kit's connector host with the two DCI settings answered from memory.
class MemorySettingsHost final : public connectors::testing::ForwardingConnectorHost {
 public:
  MemorySettingsHost(connectors::ConnectorHost& kit, std::string base)
      : ForwardingConnectorHost(kit), base_(std::move(base)) {}
  std::optional<std::string> host_connected_value(std::string_view key, std::stop_token) override {
    if (key == "dci_api_key") return std::string("bench-key");
    if (key == "dci_base_url") return base_;
    return std::nullopt;
  }

 private:
  std::string base_;
};

// A loopback HTTP/1.1 server that answers each request at once by its path and closes the
// connection: one thread per connection, a listen backlog of 1024 (cpp-httplib's fixed backlog
// of 5 drops connection attempts when several arrive together, and each dropped one costs a
// second of SYN retransmission).
class FakeDci {
 public:
  explicit FakeDci(std::string page) : page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 1024) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the fake DCI could not listen");
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        std::thread([this, client] { serve(client); }).detach();
      }
    }).detach();
  }
  std::string url(std::string_view path = {}) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

 private:
  void serve(int client) const {
    std::string request;
    char buffer[8192];
    size_t needed = std::string::npos;
    while (request.size() < needed) {
      const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
      const size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos && needed == std::string::npos) {
        size_t length = 0;
        const size_t at = request.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(request.substr(at + 16));
        needed = end + 4 + length;
      }
    }
    const std::string_view body =
        request.find(" /CustAcct/Customer/List ") != std::string::npos ? page_ : kAccounts;
    const std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        body.size(), body);
    for (size_t sent = 0; sent < reply.size();) {
      const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(client);
  }

  std::string page_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct Workspace {
  Workspace() : dci(customer_page()) {
    kit = notebooks::testing::open_index_only_kit(dir.path());
    notebook_id = notebooks::NotebooksService(*kit).create("Chat", std::nullopt).id;
    dispatch::attach_runtime();
    // The settings wrap the connector host of a kit host of their own, which stays as it is.
    kit_host = chat_host::make_kit_host(kit, nullptr, nullptr);
    settings = std::make_shared<MemorySettingsHost>(kit_host->service<connectors::ConnectorHost>(),
                                                    dci.url());
    host = chat_host::make_kit_host(kit, nullptr, nullptr);
    host->provide<connectors::ConnectorHost>(settings);
    context.notebook_id = notebook_id;
    context.host = host.get();
    context.turn = 1;
  }

  norva::testing::TempDir dir;
  FakeDci dci;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string notebook_id;
  std::shared_ptr<chat::ChatHost> kit_host;
  std::shared_ptr<MemorySettingsHost> settings;
  std::shared_ptr<chat::ChatHost> host;
  chat::ChatContext context;
};

Workspace& workspace() {
  static auto* const w = new Workspace();
  return *w;
}

// One POST with a new easy handle, the DCI headers in the tool's order.
std::string bare_post(const std::string& url, const std::string& body) {
  connectors::testing::BareReply reply =
      connectors::testing::bare_exchange({url,
                                          {{"X-DCI-DciApi-Key", "bench-key"},
                                           {"Content-Type", "application/json"},
                                           {"user-agent", std::string(sdk::user_agent())}},
                                          body});
  if (reply.status != 200) throw std::runtime_error("the bare request failed");
  return std::move(reply.body);
}

void LookupCustomerPage(benchmark::State& state) {
  Workspace& w = workspace();
  const chat::ToolHandle tool = loan_tools::make_lookup_customer(chat::ToolVariant::Standard);
  const json::Value args = json::parse(R"({"name":"Member","limit":100})");
  for (auto _ : state) {
    const chat::ToolOutput out = tool->call(args, w.context, {});
    if (out.text != "Found 100 customers. See the customer card.") {
      throw std::runtime_error("unexpected answer: " + out.text);
    }
    benchmark::DoNotOptimize(out);
  }
}

void BareSequentialRequests(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string search =
      *loan_tools::dci_customer_search_body(json::parse(R"({"name":"Member","limit":100})"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_post(w.dci.url("/CustAcct/Customer/List"), search));
    for (int i = 0; i < kCustomers; ++i) {
      benchmark::DoNotOptimize(
          bare_post(w.dci.url("/CustAcct/Account/List"),
                    fmt::format(R"({{"custNum":"C{}","paging":{{"limit":50,"offset":0}}}})", i)));
    }
  }
}

// The same 101 requests one after another through the host's connector client: what the tool's
// exchanges cost before they overlap.
void HostSequentialRequests(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string search =
      *loan_tools::dci_customer_search_body(json::parse(R"({"name":"Member","limit":100})"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(loan_tools::dci_post(
        w.context, "bench-key", w.dci.url("/CustAcct/Customer/List"), search, {}));
    for (int i = 0; i < kCustomers; ++i) {
      benchmark::DoNotOptimize(loan_tools::fetch_dci_accounts(w.context, "bench-key", w.dci.url(),
                                                              "C" + std::to_string(i), {}));
    }
  }
}

BENCHMARK(LookupCustomerPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareSequentialRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HostSequentialRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
