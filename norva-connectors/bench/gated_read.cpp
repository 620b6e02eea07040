// A Read through the connector gate beside the same exchange through the host's connector HTTP
// operation alone, in the same run, both over a real workspace's Connected Systems values read
// through the kit's host:
// - oidc-signin `test_connection`: registry, gate, the issuer (plain) and the client secret
//   (sealed) read through the host, the retrying sender, one GET of the discovery document from
//   a loopback https server (the test authority trusted through NORVA_EXTRA_CA_FILE), the
//   document's checks; beside the bare GET of the same document;
// - norva-inbox `test_connection`: the address (plain) and the key (sealed), one GET of the
//   status from a loopback http server; beside the bare GET.
// - fineract `get_offices`: four settings (the address and the tenant plain, the user and the
//   password sealed) read through the host, the retrying sender, one GET of the offices from a
//   loopback http server, the answer read as JSON; beside the bare GET with the same headers.
// The vault is made with an in-memory keychain and registered in the process's vault store, so
// no Secret Service is needed. A third pair splits the cost: the same gated inbox test with its
// two settings answered from memory (everything else through the kit's host), and one
// Connected Systems read of a plain and of a sealed value through the kit's host; a plain read
// is split further into the blocking pool's round trip alone and the read without it.
//
// One command, pinned to one CPU:
//   taskset -c 3 ./build/norva-connectors/norva_connectors_bench
//     --benchmark_filter='^(Gated|Bare[DIO]|BlockingPool|PlainSetting|SealedSetting)'
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmake/bench_main.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-connectors/testing/local_http.hpp"
#include "norva-credentials-service/src/vault_operations.hpp"
#include "norva-credentials/src/credential_store.hpp"
#include "norva-credentials/src/vault/login_keychain.hpp"
#include "norva-credentials/src/vault/vault.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/keychain.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using namespace norva;

constexpr std::string_view kService = "norva-bench";
constexpr std::string_view kInboxKey = "nik_bench_0123456789abcdef";
constexpr std::string_view kFineractUser = "bench-user";
constexpr std::string_view kFineractPassword = "bench-password";
constexpr std::string_view kOffices =
    R"([{"id":1,"name":"Head Office","nameDecorated":"Head Office","externalId":"1",)"
    R"("openingDate":[2009,1,1],"hierarchy":"."},{"id":2,"name":"Branch","parentId":1,)"
    R"("nameDecorated":"....Branch","openingDate":[2012,5,1],"hierarchy":".2."}])";

// The test authority and the server certificate, written once.
const std::filesystem::path& pki() {
  static const norva::testing::TempDir* const dir = [] {
    auto* made = new norva::testing::TempDir();
    chat_host::testing::write_test_pki(made->path());
    return made;
  }();
  return dir->path();
}

struct Workspace {
  Workspace()
      : https(pki(),
              [this](httplib::SSLServer& s) {
                s.Get("/.well-known/openid-configuration",
                      [this](const httplib::Request&, httplib::Response& res) {
                        res.set_content(discovery, "application/json");
                      });
              }),
        http([](httplib::Server& s) {
          s.Get("/v1/status", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"institution":"cu","addresses":[],"pending":0})",
                            "application/json");
          });
          s.Get("/fineract-provider/api/v1/offices",
                [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(std::string(kOffices), "application/json");
                });
        }) {
    issuer = https.url("");
    discovery = R"({"issuer":")" + issuer + R"(","token_endpoint":")" + issuer + R"(/token"})";

    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_notebook_index = true;
    o.disable_context_store = true;
    o.keychain_service = std::string(kService);
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = sdk::open_norva_kit(o, hooks);

    // The vault of the kit's workspace, made and registered in the process's vault store.
    credentials_service::VaultOperations operations(credentials_service::CredentialPlaces{
        store, credentials::process_vault_store(), &wrapper, platform::default_env()});
    const credentials_service::VaultContext context =
        credentials_service::vault_context(kService, o.config_dir);
    operations.convert_keychain_to_vault(context);
    operations.write_secret(context, "oidc_signin_issuer", issuer);
    operations.write_secret(context, "oidc_signin_client_secret", "bench-secret");
    operations.write_secret(context, "norva_inbox_url", http.url());
    operations.write_secret(context, "norva_inbox_key", std::string(kInboxKey));
    operations.write_secret(context, "fineract_base_url", http.url("/fineract-provider/api/v1"));
    operations.write_secret(context, "fineract_tenant", "default");
    operations.write_secret(context, "fineract_username", std::string(kFineractUser));
    operations.write_secret(context, "fineract_password", std::string(kFineractPassword));

    dispatch::attach_runtime();
    host = chat_host::make_kit_host(kit, nullptr, nullptr);
    connectors = &host->service<connectors::ConnectorHost>();
  }

  norva::testing::TempDir dir;
  std::string issuer;
  std::string discovery;
  chat_host::testing::LocalHttpsServer https;
  connectors::testing::LocalHttpServer http;
  platform::MemoryKeychain keychain;
  credentials::KeychainCredentialStore store{keychain, dir.path() / "lock", platform::default_env(),
                                             [](std::string_view) {}};
  credentials::LoginKeychainWrapper wrapper{keychain, platform::default_env()};
  std::shared_ptr<sdk::NorvaKit> kit;
  std::shared_ptr<chat::ChatHost> host;
  connectors::ConnectorHost* connectors = nullptr;
};

Workspace& workspace() {
  static auto* const w = new Workspace();
  return *w;
}

// The kit's host with its Connected Systems values answered from memory.
class MemorySettingsHost final : public connectors::ConnectorHost {
 public:
  explicit MemorySettingsHost(connectors::ConnectorHost& kit) : kit_(kit) {}
  std::optional<std::string> host_connected_value(std::string_view key, std::stop_token) override {
    if (key == "norva_inbox_url") return url;
    if (key == "norva_inbox_key") return std::string(kInboxKey);
    return std::nullopt;
  }
  connectors::HttpReply host_connector_http_client(const connectors::ConnectorHttpRequest& request,
                                                   std::stop_token stop) override {
    return kit_.host_connector_http_client(request, std::move(stop));
  }
  connectors::HttpReply host_connector_http_bytes(
      const connectors::ConnectorHttpBytesRequest& request, std::stop_token stop) override {
    return kit_.host_connector_http_bytes(request, std::move(stop));
  }
  connectors::ProviderSet host_granted_providers(std::stop_token stop) override {
    return kit_.host_granted_providers(std::move(stop));
  }
  std::optional<connectors::ConnectorArtifact> host_get_artifact(std::string_view notebook_id,
                                                                 std::string_view artifact_id,
                                                                 std::stop_token stop) override {
    return kit_.host_get_artifact(notebook_id, artifact_id, std::move(stop));
  }
  connectors::ImportedFile host_auto_process(std::string_view notebook_id,
                                             connectors::ConnectorFile file,
                                             std::stop_token stop) override {
    return kit_.host_auto_process(notebook_id, std::move(file), std::move(stop));
  }
  platform::Env& host_env() const override { return kit_.host_env(); }
  const platform::Environment& host_environment() const override { return kit_.host_environment(); }
  connectors::HttpReply host_fetch_url(std::string_view url_text, std::stop_token stop) override {
    return kit_.host_fetch_url(url_text, std::move(stop));
  }
  std::string url;

 private:
  connectors::ConnectorHost& kit_;
};

json::Value gated(connectors::ConnectorHost& host, std::string_view provider) {
  json::Value reply = connectors::call_connector(host, connectors::new_connector_context(),
                                                 provider, "test_connection", json::Value::object(),
                                                 {}, [](std::string_view) {});
  const json::Value* ok = reply.find("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) {
    throw std::runtime_error("the test did not pass: " + json::to_string(reply));
  }
  return reply;
}

connectors::HttpReply bare(Workspace& w, std::string url,
                           std::vector<std::pair<std::string, std::string>> headers) {
  connectors::HttpReply reply = w.connectors->host_connector_http_client(
      connectors::ConnectorHttpRequest{"GET", std::move(url), std::move(headers), std::nullopt,
                                       false},
      {});
  if (reply.status != 200) throw std::runtime_error("the bare exchange failed");
  return reply;
}

json::Value gated_offices(connectors::ConnectorHost& host) {
  json::Value reply =
      connectors::call_connector(host, connectors::new_connector_context(), "fineract",
                                 "get_offices", json::Value::object(), {}, [](std::string_view) {});
  if (!reply.is_array() || reply.as_array()->size() != 2) {
    throw std::runtime_error("the offices did not come: " + json::to_string(reply));
  }
  return reply;
}

void GatedSignInTest(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) benchmark::DoNotOptimize(gated(*w.connectors, "oidc-signin"));
}

void BareDiscoveryGet(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string url = w.issuer + "/.well-known/openid-configuration";
  for (auto _ : state) benchmark::DoNotOptimize(bare(w, url, {{"Accept", "application/json"}}));
}

void GatedInboxTest(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) benchmark::DoNotOptimize(gated(*w.connectors, "norva-inbox"));
}

void GatedInboxTestMemorySettings(benchmark::State& state) {
  Workspace& w = workspace();
  MemorySettingsHost host(*w.connectors);
  host.url = w.http.url();
  for (auto _ : state) benchmark::DoNotOptimize(gated(host, "norva-inbox"));
}

void PlainSettingRead(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.connectors->host_connected_value("norva_inbox_url", {}));
  }
}

void SealedSettingRead(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.connectors->host_connected_value("norva_inbox_key", {}));
  }
}

// The two halves of a read: the blocking pool's round trip with nothing to do, and a plain
// value's read on the calling thread without it (the host always reads on the pool).
void BlockingPoolRoundTrip(benchmark::State& state) {
  workspace();
  for (auto _ : state) benchmark::DoNotOptimize(dispatch::run_blocking([] { return 1; }));
}

void PlainSettingReadInPlace(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    benchmark::DoNotOptimize(chat_host::read_connected_value(*w.kit, "norva_inbox_url"));
  }
}

void BareInboxGet(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string url = w.http.url("/v1/status");
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare(
        w, url,
        {{"Accept", "application/json"}, {"Authorization", "Bearer " + std::string(kInboxKey)}}));
  }
}

void GatedFineractOffices(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) benchmark::DoNotOptimize(gated_offices(*w.connectors));
}

void BareOfficesGet(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string url = w.http.url("/fineract-provider/api/v1/offices");
  std::string login(kFineractUser);
  login.append(":").append(kFineractPassword);
  const std::string authorization =
      "Basic " + crypto::base64_encode(std::span<const uint8_t>(
                     reinterpret_cast<const uint8_t*>(login.data()), login.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare(w, url,
                                  {{"Authorization", authorization},
                                   {"Fineract-Platform-TenantId", "default"},
                                   {"Accept", "application/json"},
                                   {"user-agent", std::string(sdk::user_agent())}}));
  }
}

// The test authority is trusted as the process's extra certificates, read once on first use:
// it is written where the variable points before anything reads it, and removed after the run.
const bool kRunSetUp = norva::bench::add_run_setup({
    .start = [](std::vector<char*>&) -> std::optional<int> {
      ::setenv("NORVA_EXTRA_CA_FILE", (pki() / "ca.pem").c_str(), 1);
      return std::nullopt;
    },
    .after_run =
        [] {
          std::error_code ignored;
          std::filesystem::remove_all(pki(), ignored);
        },
});

}  // namespace

BENCHMARK(BareOfficesGet)->UseRealTime();
BENCHMARK(GatedFineractOffices)->UseRealTime();
BENCHMARK(BareDiscoveryGet)->UseRealTime();
BENCHMARK(GatedSignInTest)->UseRealTime();
BENCHMARK(BareInboxGet)->UseRealTime();
BENCHMARK(GatedInboxTest)->UseRealTime();
BENCHMARK(GatedInboxTestMemorySettings)->UseRealTime();
BENCHMARK(PlainSettingRead)->UseRealTime();
BENCHMARK(SealedSettingRead)->UseRealTime();
BENCHMARK(BlockingPoolRoundTrip)->UseRealTime();
BENCHMARK(PlainSettingReadInPlace)->UseRealTime();
