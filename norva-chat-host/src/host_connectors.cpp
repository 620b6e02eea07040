// The host's outside systems (connectors::ConnectorHost): the values stored in Connected
// Systems, the connectors' HTTP exchange (outbound_http.hpp), the installation's connector
// grants, the artifacts and file imports of the notebook a call names, and the checked web
// fetch; and the kit's connector runner of connectedSystems.test and .call
// (connector_runner.hpp).
#include "norva-chat-host/src/connector_runner.hpp"

#include <utility>

#include "norva-chat-host/src/artifacts_notebook.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-chat-host/src/ingest.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/src/reads_settings.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/lib/gate.hpp"
#include "norva-credentials-service/src/connector_runner.hpp"
#include "norva-credentials-service/src/field_table.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_host {

namespace {

// Most methods here are adapters: they reshape a connector's request, hand it to the host's HTTP
// exchange, to another service of the same host or to the kit, and reshape the reply. Only the
// stored values and the file import translate errors here; from the other calls, errors leave as
// the callee threw them.
class KitConnectorHost final : public connectors::ConnectorHost, HostPart {
 public:
  using HostPart::HostPart;

  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override;
  connectors::HttpReply host_connector_http_client(const connectors::ConnectorHttpRequest& request,
                                                   std::stop_token stop) override;
  connectors::HttpReply host_connector_http_bytes(
      const connectors::ConnectorHttpBytesRequest& request, std::stop_token stop) override;
  connectors::ProviderSet host_granted_providers(std::stop_token stop) override;
  std::optional<connectors::ConnectorArtifact> host_get_artifact(std::string_view notebook_id,
                                                                 std::string_view artifact_id,
                                                                 std::stop_token stop) override;
  connectors::ImportedFile host_auto_process(std::string_view notebook_id,
                                             connectors::ConnectorFile file,
                                             std::stop_token stop) override;
  // The Env belongs to the host, while the environment variables below are those of the process.
  platform::Env& host_env() const override { return host_.host_env(); }
  const platform::Environment& host_environment() const override {
    return platform::process_environment();
  }
  connectors::HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override;
};

}  // namespace

std::optional<std::string> KitConnectorHost::host_connected_value(std::string_view key,
                                                                  std::stop_token) {
  return as_host_error([&]() -> std::optional<std::string> {
    // Only Connected Systems fields and the few names outside the table are read; every other
    // name (provisioned secrets, provider keys) is refused before anything is touched.
    if (!credentials_service::lookup_connected_field(key) &&
        !credentials_service::is_outside_table_value(key))
      return read_connected_value(*kit_, key);
    // Vault and keychain access may wait long: it runs on the blocking pool.
    return dispatch::run_blocking(
        [kit = kit_, name = std::string(key)] { return read_connected_value(*kit, name); });
  });
}

connectors::HttpReply KitConnectorHost::host_connector_http_client(
    const connectors::ConnectorHttpRequest& request, std::stop_token stop) {
  // The members are filled by position, so this order must follow the declaration of
  // ConnectorExchange; swapping two members of the same type would still compile.
  ConnectorExchange exchange{request.method,          request.url,
                             request.headers,         request.body,
                             request.connection_flag, request.secret_headers};
  return connector_http(exchange, process_extra_ca_bundle(), platform::process_environment(),
                        host_env(), std::move(stop));
}

connectors::HttpReply KitConnectorHost::host_connector_http_bytes(
    const connectors::ConnectorHttpBytesRequest& request, std::stop_token stop) {
  // The bytes are copied into the body by range, not as a C string, so zero bytes survive: the
  // three bytes 50 00 4B give a body of length 3. From here on the exchange is the same as for a
  // text request.
  ConnectorExchange exchange{
      request.method,          request.url,
      request.headers,         std::string(request.body.begin(), request.body.end()),
      request.connection_flag, request.secret_headers};
  return connector_http(exchange, process_extra_ca_bundle(), platform::process_environment(),
                        host_env(), std::move(stop));
}

connectors::ProviderSet KitConnectorHost::host_granted_providers(std::stop_token stop) {
  // The grants are the mutate_connectors set of the recipe run settings, asked for on each call
  // and not kept here. The host must therefore also provide a WorkstationHost.
  return host_.service<recipe_check::WorkstationHost>()
      .recipe_run_settings(std::move(stop))
      .mutate_connectors;
}

std::optional<connectors::ConnectorArtifact> KitConnectorHost::host_get_artifact(
    std::string_view notebook_id, std::string_view artifact_id, std::stop_token stop) {
  // The read goes through the host's own artifact method, and only the content and media type of
  // its answer are passed on.
  std::optional<chat::ArtifactContent> artifact =
      host_.host_get_artifact(notebook_id, artifact_id, std::move(stop));
  if (!artifact) return std::nullopt;
  return connectors::ConnectorArtifact{std::move(artifact->content),
                                       std::move(artifact->mime_type)};
}

connectors::ImportedFile KitConnectorHost::host_auto_process(std::string_view notebook_id,
                                                             connectors::ConnectorFile file,
                                                             std::stop_token) {
  // The scope is checked before the import, so a refused notebook has nothing written to it. The
  // check stands outside the translating block, and its error leaves unchanged.
  chat::check_notebook_scope(scope_.get(), notebook_id);
  return dispatch::with_translated_errors(translate_notebook_host_errors, [&] {
    ImportedStagedFile imported = import_staged_file(*kit_, notebook_id, file.name, file.media_type,
                                                     file.bytes, file.source, meter_);
    // The caller gets ids only: one for the file and a list for the documents made from it.
    return connectors::ImportedFile{std::move(imported.file_id), std::move(imported.document_ids)};
  });
}

connectors::HttpReply KitConnectorHost::host_fetch_url(std::string_view url, std::stop_token stop) {
  // The fetch runs under a default-constructed FetchRules; the caller supplies only the URL.
  return recipe_fetch(url, FetchRules(), system_resolver(), platform::process_environment(),
                      host_env(), std::move(stop));
}

void serve_connectors(KitChatHost& host) {
  host.provide<connectors::ConnectorHost>(std::make_shared<KitConnectorHost>(host));
}

// ---- the kit's connector runner -----------------------------------------------------------

namespace {

// The runner has no state of its own. The kit comes in with each call, so one shared instance is
// enough, and each call builds its own host.
class KitConnectorRunner final : public credentials_service::KitConnectorRunner {
 public:
  bool has_connection_test(std::string_view provider) const override {
    const connectors::Connector* connector = connectors::find_connector(provider);
    // An unknown provider gives false, and so does one whose test_connection has any effect but
    // Read. The null test must come first, since the effect is asked of the connector found.
    return connector != nullptr && connector->effect("test_connection") == connectors::Effect::Read;
  }

  json::Value call(sdk::NorvaKit& kit, std::string_view provider, std::string_view operation,
                   json::Value args, credentials_service::CallGrants grants,
                   std::stop_token stop) const override {
    // The kit outlives the call; the host borrows it.
    const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
    // This host serves a single call and must stay alive until the end of it, as connectors_host
    // below is a reference to one of its services. The borrowed pointer has no owner behind it, so
    // dropping the host never deletes the kit.
    const std::shared_ptr<chat::ChatHost> host = make_kit_host(borrowed, nullptr, nullptr);
    connectors::ConnectorHost& connectors_host = host->service<connectors::ConnectorHost>();
    connectors::ConnectorContext context = connectors::new_connector_context();
    // With any other value of grants the context stays as new_connector_context made it, and the
    // installation's grants are not even read.
    if (grants == credentials_service::CallGrants::Installation) {
      // Read once, before the call; no lock is held while the connector runs.
      context = connectors::with_granted_providers(std::move(context),
                                                   connectors_host.host_granted_providers(stop));
    }
    // The stop token is moved only here, because reading the grants above needed a copy of it.
    return connectors::call_connector(connectors_host, context, provider, operation,
                                      std::move(args), std::move(stop));
  }
};

}  // namespace

void install_kit_connector_runner(const sdk::NorvaKit& kit) {
  // The runner holds no pointer back to the kit, so registering it with the kit creates no
  // ownership cycle.
  credentials_service::install_connector_runner(kit, std::make_shared<KitConnectorRunner>());
}

}  // namespace norva::chat_host
