#include "norva-connectors/src/email/norva_inbox/connector.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kUrlKey = "norva_inbox_url";
constexpr std::string_view kKeyKey = "norva_inbox_key";
constexpr size_t kShortestKey = 20;

constexpr OperationRow kOperations[] = {{"test_connection", Effect::Read, false}};

constexpr ConnectorShape kShape{
    .id = "norva-inbox",
    .operations = kOperations,
    .rule = HostRule::HostOnly,
    .refusal = "connect: `norva-inbox` is for its host only, not a recipe or a chat",
    .unsupported =
        "`norva-inbox` has no operation `{operation}`: only the host's inbox poll uses "
        "it"};

json::Value failed(std::string error) {
  json::Value::Object result;
  result.insert_or_assign("error", json::Value(std::move(error)));
  result.insert_or_assign("ok", json::Value(false));
  return json::Value(std::move(result));
}

json::Value test_connection(ConnectorHost& host, const std::stop_token& stop) {
  const platform::Environment& environment = host.host_environment();
  const std::optional<std::string> url =
      read_connector_setting(host, kUrlKey, {}, environment, stop);
  const std::optional<std::string> key =
      read_connector_setting(host, kKeyKey, {}, environment, stop);
  if (!key) return failed(fmt::format("not set: {}", kKeyKey));
  InboxAddress address = inbox_url_setting(url);
  if (address.error) return failed(std::move(*address.error));
  if (std::optional<std::string> refused = inbox_key_setting(*key)) {
    return failed(std::move(*refused));
  }

  ConnectorHttpRequest request;
  request.method = "GET";
  request.url = address.url + "/v1/status";
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Authorization", "Bearer " + *key);
  HttpReply reply;
  try {
    reply = host.host_connector_http_client(request, stop);
  } catch (const chat::HostError& e) {
    if (stop.stop_requested()) throw inference::InferenceCancelled();
    return failed(fmt::format("the inbox could not be reached: {}", chain_text(e)));
  }
  if (reply.status == 401) return failed("the inbox refused this key: check it, or mint a new one");
  if (reply.status < 200 || reply.status > 299) {
    return failed(fmt::format("the inbox answered HTTP {}", reply.status));
  }
  json::Value body(nullptr);
  try {
    body = json::parse(reply.body);
  } catch (const std::exception&) {
    // A body that is not JSON reads as null.
  }
  json::Value::Object result;
  for (std::string_view member : {"institution", "addresses", "pending"}) {
    const json::Value* value = body.is_object() ? body.find(member) : nullptr;
    result.insert_or_assign(member, value != nullptr ? *value : json::Value(nullptr));
  }
  result.insert_or_assign("ok", json::Value(true));
  return json::Value(std::move(result));
}

class NorvaInboxConnector final : public TableConnector {
 public:
  NorvaInboxConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost& host, const ConnectorContext&, const OperationRow&, size_t,
                  json::Value, std::stop_token stop) const override {
    return test_connection(host, stop);
  }
};

}  // namespace

InboxAddress inbox_url_setting(std::optional<std::string_view> stored) {
  std::string_view url = stored ? json::trim_unicode(*stored) : std::string_view();
  if (url.empty()) url = kNorvaInboxDefaultUrl;
  while (url.ends_with('/')) url.remove_suffix(1);
  if (!is_secure_base_url(url)) {
    return InboxAddress{{}, fmt::format("{} must start with https://", kUrlKey)};
  }
  return InboxAddress{std::string(url), std::nullopt};
}

std::optional<std::string> inbox_key_setting(std::string_view key) {
  bool usable = key.size() >= kShortestKey &&
                key.starts_with(credentials_service::kNorvaInboxKeyPrefix) &&
                json::is_valid_utf8(key);
  for (size_t pos = 0; usable && pos < key.size();) {
    if (json::is_unicode_white_space(json::next_code_point(key, pos))) usable = false;
  }
  if (usable) return std::nullopt;
  return fmt::format("{} must be the inbox key minted for this server, which starts with {}",
                     kKeyKey, credentials_service::kNorvaInboxKeyPrefix);
}

const Connector& norva_inbox_connector() {
  static const NoDestructor<NorvaInboxConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
