/*
 * Reads the LoansPQ settings and posts one XML text to the service. The credentials and the base
 * address are read separately: meridianlink_post looks up the address on each call but adds no
 * credentials, so `body` must already carry them. A post trims the address, refuses one that is
 * not secure, sends once or with retries, and then turns the status into an error or the body into
 * text.
 */
#include "norva-connectors/src/loan_system/meridianlink/client.hpp"

#include <fmt/format.h>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/reply_too_large.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-credentials-service/src/field_table.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kProvider = "MeridianLink";
constexpr std::string_view kBaseUrlKey = "loanspq_base_url";

// The demonstration address the catalogue offers as the base URL's placeholder.
std::string_view default_base_url() {
  for (const credentials_service::ConnectorDescription& entry :
       credentials_service::connector_catalogue()) {
    if (entry.id != "meridianlink") continue;
    for (const credentials_service::ConnectorSetting& setting : entry.settings) {
      // A setting without a placeholder gives an empty address, as does a catalogue without the
      // entry.
      if (setting.key == kBaseUrlKey) return setting.placeholder.value_or("");
    }
  }
  return {};
}

std::optional<std::string> setting(ConnectorHost& host, std::string_view key,
                                   std::string_view env_name, const std::stop_token& stop) {
  return read_connector_setting(host, key, env_name, host.host_environment(), stop);
}

}  // namespace

MeridianCredentials meridianlink_credentials(ConnectorHost& host, const std::stop_token& stop) {
  std::optional<std::string> user =
      setting(host, "loanspq_api_user_id", "LOANSPQ_API_USER_ID", stop);
  std::optional<std::string> password =
      setting(host, "loanspq_api_password", "LOANSPQ_API_PASSWORD", stop);
  // The reader returns none for a blank value, so this test also catches a user name or password
  // made of spaces.
  if (!user || !password) {
    throw ConnectorError::not_configured(
        kProvider,
        "MeridianLink credentials are not configured (loanspq_api_user_id / "
        "loanspq_api_password). Provision them in the app's Connected systems settings.");
  }
  return MeridianCredentials{std::move(*user), std::move(*password)};
}

std::string meridianlink_base_url(ConnectorHost& host, const std::stop_token& stop) {
  if (std::optional<std::string> url = setting(host, kBaseUrlKey, "LOANSPQ_BASE_URL", stop)) {
    return std::move(*url);
  }
  return std::string(default_base_url());
}

std::string meridianlink_post(ConnectorHost& host, std::string_view path, std::string_view body,
                              const std::stop_token& stop, bool retry) {
  const std::string base_url = meridianlink_base_url(host, stop);
  std::string_view base = base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!is_secure_base_url(base)) {
    throw MessageError(
        fmt::format("MeridianLink base URL must start with https:// (got {}).", base_url));
  }
  // A function rather than one finished request, so that each attempt can have its own. It
  // captures by reference, so it must not be kept beyond this call.
  const auto build = [&] {
    ConnectorHttpRequest request;
    request.method = "POST";
    request.url = fmt::format("{}{}", base, path);
    request.headers.emplace_back("Content-Type", "text/xml");
    request.headers.emplace_back("user-agent", std::string(sdk::user_agent()));
    request.body = std::string(body);
    return request;
  };
  HttpReply reply;
  if (retry) {
    const RetryingSend send{
        .provider = kProvider,
        .transport = kCommonRetryWaits,
        .failure_message =
            [](uint32_t attempts) {
              return fmt::format("MeridianLink transport failed after {} attempt(s)", attempts);
            },
    };
    reply = send_with_retries(host, build, nullptr, send, stop);
  } else {
    try {
      reply = host.host_connector_http_client(build(), stop);
    } catch (const ReplyTooLarge& e) {
      // A failure after a stop is reported as the cancellation, not as a transport fault.
      if (stop.stop_requested()) throw inference::InferenceCancelled();
      // The original exception goes along as the cause; 1 is the number of attempts made on this
      // path.
      throw ConnectorError::transport(kProvider, 1, reply_too_large_text(kProvider, e.limit()),
                                      std::current_exception());
    } catch (const chat::HostError&) {
      if (stop.stop_requested()) throw inference::InferenceCancelled();
      throw;
    }
  }
  // Redirects count as failures too: 302 throws here, 299 does not. Both sending paths come
  // through this test, so neither hands an error page to the caller as a reply.
  if (reply.status < 200 || reply.status > 299) {
    throw ConnectorError::http(kProvider, "post", reply.status, {},
                               fmt::format("MeridianLink returned HTTP {}", reply.status));
  }
  return json::utf8_lossy(reply.body);
}

}  // namespace norva::connectors
