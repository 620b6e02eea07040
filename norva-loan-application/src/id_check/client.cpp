#include "norva-loan-application/src/id_check/client.hpp"

#include <algorithm>
#include <string>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/error.hpp"

namespace norva::loan_application {

namespace {

constexpr std::string_view kScheme = "https://";

bool label_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

IdCheckDomains built_id_check_domains() noexcept {
  return {NORVA_ID_CHECK_DOMAIN_A, NORVA_ID_CHECK_DOMAIN_B};
}

bool check_incode_host(std::string_view address, const IdCheckDomains& domains) noexcept {
  if (!address.starts_with(kScheme)) return false;
  std::string_view host = address.substr(kScheme.size());
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.empty()) return false;
  std::string lowered;
  bool label_open = false;
  for (const char c : host) {
    if (c == '.') {
      if (!label_open) return false;
      label_open = false;
    } else if (label_char(c)) {
      label_open = true;
    } else {
      return false;
    }
    lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!label_open) return false;
  const std::string_view h = lowered;
  for (const std::string_view domain : domains) {
    if (domain.empty()) continue;
    if (h == domain) return true;
    if (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool check_incode_host(std::string_view address) noexcept {
  return check_incode_host(address, built_id_check_domains());
}

std::optional<std::string> read_id_check_setting(const chat::ChatContext& context,
                                                 std::string_view key, std::stop_token stop) {
  const std::optional<std::string> value =
      context.service<connectors::ConnectorHost>().host_connected_value(key, std::move(stop));
  if (!value) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<IdCheckBackend> read_incode_settings(const chat::ChatContext& context,
                                                   const IdCheckDomains& domains,
                                                   std::stop_token stop) {
  std::optional<std::string> key = read_id_check_setting(context, "incode_api_key", stop);
  if (!key) return std::nullopt;
  std::optional<std::string> url = read_id_check_setting(context, "incode_api_url", stop);
  std::optional<std::string> client = read_id_check_setting(context, "incode_client_id", stop);
  std::optional<std::string> flow = read_id_check_setting(context, "incode_flow_id", stop);
  if (!url || !client || !flow) {
    throw LendingError(
        "The credit union's ID check is not fully set up; staff can finish the application.");
  }
  while (!url->empty() && url->back() == '/') url->pop_back();
  // The client id goes into a query value; a control character in it cannot be meant.
  const bool control = std::any_of(client->begin(), client->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (control || !check_incode_host(*url, domains)) {
    throw LendingError(
        "The credit union's ID check is not set up correctly; staff can finish the application.");
  }
  return IdCheckBackend{
      IdCheckBackend::Kind::Incode,
      IncodeSettings{std::move(*url), std::move(*key), std::move(*client), std::move(*flow)}};
}

std::optional<IdCheckBackend> read_incode_settings(const chat::ChatContext& context,
                                                   std::stop_token stop) {
  return read_incode_settings(context, built_id_check_domains(), std::move(stop));
}

bool id_check_configured(const chat::ChatContext& context, std::stop_token stop) {
  return read_incode_settings(context, std::move(stop)).has_value();
}

}  // namespace norva::loan_application
