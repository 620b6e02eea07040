// The LoansPQ client: the credentials and base address of the "meridianlink" settings, and the
// post of one request text to a service path. The loans chat tools and the LoansPQ intake post
// their requests through these too.
//
// meridianlink_credentials reads `loanspq_api_user_id` and `loanspq_api_password` (both, always,
// Connected Systems then the environment) and fails with ConnectorError NotConfigured
// ("MeridianLink") when either is missing. Nothing is cached between calls.
//
// meridianlink_base_url: the `loanspq_base_url` setting, else LOANSPQ_BASE_URL, else the
// catalogue's demonstration address; as read (trailing "/" kept).
//
// meridianlink_post sends "POST {base without trailing "/"}{path}" with "Content-Type: text/xml"
// and "user-agent", the text as its body. The base must be https, or plain http to this
// computer: anything else fails before sending with "MeridianLink base URL must start with
// https:// (got {})." (the password travels inside every request). No answer: the host's
// failure, unchanged, except an answer larger than a connector reads: ConnectorError Transport
// "MeridianLink answered more than 134217728 bytes, the most a connector reads". A status outside
// 200-299: ConnectorError Http ("MeridianLink", operation "post", the status, empty detail)
// "MeridianLink returned HTTP {}", the body unread. Else the body as UTF-8, invalid sequences as
// U+FFFD. With `retry`, a request that got no answer is sent again after 250 ms and 1 s; the third
// failure is ConnectorError Transport "MeridianLink transport failed after 3 attempt(s)" (an HTTP
// status is never retried). Nothing is logged.
//
// Threads: any; calls block on the host.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"

namespace norva::connectors {

struct MeridianCredentials {
  std::string user;
  std::string password;
};

MeridianCredentials meridianlink_credentials(ConnectorHost& host, const std::stop_token& stop);
std::string meridianlink_base_url(ConnectorHost& host, const std::stop_token& stop);
std::string meridianlink_post(ConnectorHost& host, std::string_view path, std::string_view body,
                              const std::stop_token& stop, bool retry = false);

}  // namespace norva::connectors
