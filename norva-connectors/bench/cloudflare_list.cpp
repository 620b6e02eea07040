// The Cloudflare hosting overview (`list`) over a large account answered from memory, beside
// parsing the same answers with the JSON reader alone, in the same run: 1,000 Access
// applications (half of them bypasses), a tunnel of 200 ingress rules and 5,000 CNAME records.
// `list` reads the applications twice, so the peer parses the four bodies `list` receives. Both
// are pinned to one CPU and interleaved; the "best" rows are the fastest repetition of each, and
// "faults" counts the page faults of one listing (or one round of parsing) as it is timed.
//
//   taskset -c 3 ./build/norva-connectors/norva_connectors_bench
//     --benchmark_filter='^BM_(CloudflareList|ParseTheSameAnswers)'
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// (one command line)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace {

using namespace norva;

struct Answers {
  std::string apps;
  std::string tunnel;
  std::string records;
};

const Answers& answers() {
  static const Answers* const made = [] {
    auto* out = new Answers;
    std::string apps;
    for (int i = 0; i < 1000; ++i) {
      if (!apps.empty()) apps += ',';
      if (i % 2 == 0) {
        apps += fmt::format(
            R"({{"id":"app-{0}","aud":"aud-{0}","domain":"h{0}.guide.example.org","name":"norva: h{0}","type":"self_hosted","session_duration":"24h"}})",
            i);
      } else {
        apps += fmt::format(
            R"J({{"id":"app-{0}","domain":"h{1}.guide.example.org/signin","name":"norva: h{1} (signs its own members in)","destinations":[{{"type":"public","uri":"h{1}.guide.example.org/signin"}},{{"type":"public","uri":"h{1}.guide.example.org/api"}}]}})J",
            i, i - 1);
      }
    }
    out->apps =
        R"({"success":true,"errors":[],"result":[)" + apps +
        R"(],"result_info":{"page":1,"per_page":1000,"count":1000,"total_count":1000,"total_pages":1}})";
    std::string rules;
    for (int i = 0; i < 200; ++i) {
      rules += fmt::format(
          R"({{"hostname":"h{0}.guide.example.org","service":"http://localhost:{1}","originRequest":{{"access":{{"required":true,"teamName":"team","audTag":["aud-{0}"]}}}}}},)",
          i * 2, 8000 + i);
    }
    out->tunnel = R"({"success":true,"errors":[],"result":{"config":{"ingress":[)" + rules +
                  R"({"service":"http_status:404"}]}}})";
    std::string records;
    for (int i = 0; i < 5000; ++i) {
      if (!records.empty()) records += ',';
      records += fmt::format(
          R"({{"id":"rec-{0}","type":"CNAME","name":"h{0}.guide.example.org","content":"{1}","proxied":true,"ttl":1,"comment":"managed by Norva"}})",
          i, i % 3 == 0 ? "elsewhere.example.net" : "tun.cfargotunnel.com");
    }
    out->records = R"({"success":true,"errors":[],"result":[)" + records +
                   R"(],"result_info":{"page":1,"per_page":5000,"total_pages":1}})";
    return out;
  }();
  return *made;
}

// Settings and answers from memory; nothing else. `prepare` copies the bodies of one listing
// before the clock runs, and each request takes its body by moving it: the peer reads the same
// bodies where they lie, and the host's copy of an answer is no part of `list`.
// Page faults of this process so far.
double page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

class MemoryHost final : public connectors::ConnectorHost {
 public:
  void prepare() {
    const Answers& a = answers();
    bodies_.assign({a.apps, a.tunnel, a.records, a.apps});
    next_ = 0;
  }
  std::optional<std::string> host_connected_value(std::string_view key, std::stop_token) override {
    if (key == "cloudflare_host_suffix") return "guide.example.org";
    if (key == "cloudflare_api_token") return "tok";
    if (key == "cloudflare_account_id") return "acct";
    if (key == "cloudflare_zone_id") return "zone";
    if (key == "cloudflare_tunnel_id") return "tun";
    if (key == "cloudflare_access_team") return "team";
    return std::nullopt;
  }
  connectors::HttpReply host_connector_http_client(const connectors::ConnectorHttpRequest& request,
                                                   std::stop_token) override {
    // `list` asks in this order.
    constexpr std::string_view kPaths[] = {"/access/apps", "/configurations", "/dns_records",
                                           "/access/apps"};
    if (next_ >= bodies_.size() || request.url.find(kPaths[next_]) == std::string::npos) {
      throw std::logic_error("unexpected request " + request.url);
    }
    return {std::move(bodies_[next_++]), 200};
  }
  connectors::HttpReply host_connector_http_bytes(const connectors::ConnectorHttpBytesRequest&,
                                                  std::stop_token) override {
    throw std::logic_error("unused");
  }
  connectors::ProviderSet host_granted_providers(std::stop_token) override { return {}; }
  std::optional<connectors::ConnectorArtifact> host_get_artifact(std::string_view, std::string_view,
                                                                 std::stop_token) override {
    return std::nullopt;
  }
  connectors::ImportedFile host_auto_process(std::string_view, connectors::ConnectorFile,
                                             std::stop_token) override {
    throw std::logic_error("unused");
  }
  platform::Env& host_env() const override { return env_; }
  const platform::Environment& host_environment() const override { return environment_; }
  connectors::HttpReply host_fetch_url(std::string_view, std::stop_token) override {
    throw std::logic_error("unused");
  }

 private:
  std::vector<std::string> bodies_;
  size_t next_ = 0;
  mutable platform::ManualEnv env_;
  platform::MapEnvironment environment_;
};

void BM_CloudflareList(benchmark::State& state) {
  MemoryHost host;
  const connectors::Connector& cloudflare = *connectors::find_connector("cloudflare");
  const connectors::ConnectorContext context = connectors::new_connector_context();
  double faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    host.prepare();
    const double before = page_faults();
    state.ResumeTiming();
    json::Value listed = cloudflare.call(host, context, "list", json::Value::object(), {});
    if (listed.find("dns")->as_array()->size() != 5000) throw std::logic_error("short listing");
    benchmark::DoNotOptimize(listed);
    listed = json::Value();
    faults += page_faults() - before;
  }
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_CloudflareList)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

void BM_ParseTheSameAnswers(benchmark::State& state) {
  const Answers& a = answers();
  const double before = page_faults();
  for (auto _ : state) {
    for (const std::string* body : {&a.apps, &a.tunnel, &a.records, &a.apps}) {
      json::Value parsed = json::parse(*body);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.counters["faults"] =
      benchmark::Counter(page_faults() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParseTheSameAnswers)->Unit(benchmark::kMillisecond)->ComputeStatistics("best", best);

}  // namespace
