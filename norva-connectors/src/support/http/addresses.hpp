// The fixed addresses of the outside services that are no setting (the Cloudflare API and
// Turnstile, the mail providers' endpoints), and the default addresses of the services whose
// address may be stored (DCI, CalcWorks, MarketCheck, the Norva inbox service). Each connector
// joins its request paths to these.
#pragma once

#include <string_view>

#include "norva-credentials-service/src/field_table.hpp"

namespace norva::connectors {

inline constexpr std::string_view kCloudflareApiBase = "https://api.cloudflare.com/client/v4";
inline constexpr std::string_view kTurnstileVerifyUrl =
    "https://challenges.cloudflare.com/turnstile/v0/siteverify";
inline constexpr std::string_view kPostmarkApiBase = "https://api.postmarkapp.com";
inline constexpr std::string_view kSendGridApiBase = "https://api.sendgrid.com";
inline constexpr std::string_view kSendGridEuApiBase = "https://api.eu.sendgrid.com";
// Cloudflare Email Service is an account's part of the Cloudflare API.
inline constexpr std::string_view kCloudflareEmailApiBase = kCloudflareApiBase;
// The DCI core customer service, when no dci_base_url is stored.
inline constexpr std::string_view kDciDefaultBaseUrl = "https://api.dcicorebanking.com";
// The CalcWorks disclosure service (host and port) and the root of the MarketCheck version-2
// interface, when no calcworks_base_url or marketcheck_base_url is stored.
inline constexpr std::string_view kCalcWorksDefaultBaseUrl = "https://api.calcworks.com:443";
inline constexpr std::string_view kMarketCheckDefaultBaseUrl = "https://api.marketcheck.com/v2";
inline constexpr std::string_view kNorvaInboxDefaultUrl =
    credentials_service::kNorvaInboxServiceUrl;

}  // namespace norva::connectors
