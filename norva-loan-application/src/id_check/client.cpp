/*
 * Reads the identity check's settings from the context, decides whether the configured address may
 * be used, and sends requests to the service. read_incode_settings joins these steps: it fetches
 * the values one by one, strips the address and passes it to the rule held by the host, so a
 * backend it returns holds an address that rule accepted. incode_send does not repeat the check
 * and takes its settings as given. Nothing is cached here, so each call reads the settings again.
 */
#include "norva-loan-application/src/id_check/client.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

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
  // Without any of the three characters the whole rest is the host. A port or user part stays in
  // it and fails below, since ':' and '@' are not label characters.
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.empty()) return false;
  std::string lowered;
  // True while the current label has at least one character: "a..b" fails at the second dot, ".a"
  // at the first, and "a." after the loop.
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
    // The size test keeps the index in range, and the dot test demands a whole label. For the
    // domain "b.c", "a.b.c" has a dot at index 5 - 3 - 1 = 1 and passes; "xb.c" has 'x' at index 0
    // and fails.
    if (h.size() > domain.size() && h.ends_with(domain) && h[h.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool check_incode_host(std::string_view address) noexcept {
  return check_incode_host(address, built_id_check_domains());
}

bool IdCheckHostRule::accepts(std::string_view address) const noexcept {
  if (check_incode_host(address)) return true;
  if (!loopback_) return false;
  // "https://127.0.0.1" with a port, then nothing or a path, query or fragment.
  constexpr std::string_view kLoopback = "https://127.0.0.1:";
  if (!address.starts_with(kLoopback)) return false;
  std::string_view rest = address.substr(kLoopback.size());
  // "8443/x" gives the port "8443" and passes; an empty port, six digits or "8443@x" fails.
  const std::string_view port = rest.substr(0, rest.find_first_of("/?#"));
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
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

IdCheckHostRule id_check_host_rule(const chat::ChatContext& context, std::stop_token stop) {
  return context.service<LendingHost>().host_id_check_hosts(std::move(stop));
}

std::optional<IdCheckBackend> read_incode_settings(const chat::ChatContext& context,
                                                   std::stop_token stop) {
  // Read first because a missing key means "not set up", which must not turn into the error for an
  // incomplete setup below.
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
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would count as below 0x20
    // without the cast.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (control || !id_check_host_rule(context, stop).accepts(*url)) {
    throw LendingError(
        "The credit union's ID check is not set up correctly; staff can finish the application.");
  }
  return IdCheckBackend{
      IdCheckBackend::Kind::Incode,
      IncodeSettings{std::move(*url), std::move(*key), std::move(*client), std::move(*flow)}};
}

bool id_check_configured(const chat::ChatContext& context, std::stop_token stop) {
  return read_incode_settings(context, std::move(stop)).has_value();
}

json::Value incode_send(const chat::ChatContext& context, const IncodeSettings& settings,
                        std::string_view method, std::string_view path,
                        const std::optional<json::Value>& body,
                        const std::optional<std::string>& hardware_id, std::stop_token stop) {
  connectors::ConnectorHttpRequest request;
  request.method = std::string(method);
  // Plain joining: the stored address has no trailing slash, so the path must bring its leading
  // one.
  request.url = settings.api_url + std::string(path);
  request.headers.emplace_back("api-version", "1.0");
  request.headers.emplace_back("x-api-key", settings.api_key);
  request.headers.emplace_back("user-agent", std::string(sdk::user_agent()));
  if (hardware_id) {
    request.headers.emplace_back("X-Incode-Hardware-Id", *hardware_id);
    // The interview's session token, under a name the redaction would not take for a credential.
    request.secret_headers.emplace_back("X-Incode-Hardware-Id");
  }
  if (body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = json::to_string(*body);
  }
  const connectors::HttpReply reply =
      context.service<connectors::ConnectorHost>().host_connector_http_client(request,
                                                                              std::move(stop));
  // A redirect status such as 302 is a failure here too.
  if (reply.status < 200 || reply.status > 299) {
    throw LendingError(fmt::format("Incode answered HTTP {}", reply.status));
  }
  return json::parse(reply.body);
}

}  // namespace norva::loan_application
