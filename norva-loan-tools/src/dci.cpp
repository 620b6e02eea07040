#include "norva-loan-tools/src/dci.hpp"

#include <fmt/format.h>

#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::loan_tools {

std::string dci_base_url(const chat::ChatContext& context, std::stop_token stop) {
  std::optional<std::string> stored =
      context.service<connectors::ConnectorHost>().host_connected_value("dci_base_url", stop);
  std::string base(stored ? json::trim_unicode(*stored) : std::string_view());
  if (base.empty()) base = std::string(connectors::kDciDefaultBaseUrl);
  const std::string given = base;
  while (base.ends_with('/')) base.pop_back();
  if (!connectors::is_secure_base_url(base)) {
    throw connectors::MessageError(
        fmt::format("DCI base URL must start with https:// (got {}).", given));
  }
  return base;
}

connectors::HttpReply dci_post(const chat::ChatContext& context, std::string_view api_key,
                               std::string url, std::string body, std::stop_token stop) {
  connectors::ConnectorHttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"X-DCI-DciApi-Key", std::string(api_key)},
                     {"Content-Type", "application/json"},
                     {"user-agent", std::string(sdk::user_agent())}};
  request.body = std::move(body);
  return context.service<connectors::ConnectorHost>().host_connector_http_client(request,
                                                                                 std::move(stop));
}

std::optional<std::vector<Account>> fetch_dci_accounts(const chat::ChatContext& context,
                                                       std::string_view api_key,
                                                       std::string_view base_url,
                                                       const std::optional<std::string>& cust_num,
                                                       std::stop_token stop) {
  if (!cust_num) return std::vector<Account>{};
  std::string_view base = base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string body;
  json::Writer out(body);
  out.begin_object();
  out.key("custNum");
  out.string_value(*cust_num);
  out.key("paging");
  out.begin_object();
  out.key("limit");
  out.i64_value(50);
  out.key("offset");
  out.i64_value(0);
  out.end_object();
  out.end_object();
  try {
    const connectors::HttpReply reply = dci_post(
        context, api_key, fmt::format("{}/CustAcct/Account/List", base), std::move(body), stop);
    if (reply.status < 200 || reply.status > 299) return std::nullopt;
    AccountApiResponse response = read_account_response(reply.body);
    if (response.is_error || !response.data) return std::nullopt;
    return std::move(response.data->accounts);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace norva::loan_tools
