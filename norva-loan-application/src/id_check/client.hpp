// The identity-check settings, the service's address rule and the one request path to the
// service. The four settings are
// Connected Systems values read through the context on every call (never from the environment):
// no API key means identity checks are not set up; a key with a missing address, client id or
// flow id, or an address off the service's domains, is a failure telling staff can finish.
// The address rule: an https address whose host is one of the
// service's two own domains (fixed when the program is built) or a subdomain of one. With no
// domains built in, no address passes, so identity checks are never set up.
//
// The address rule is pure; the settings reads and incode_send block on the context's calls.
// Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/id_check/host_rule.hpp"

namespace norva::loan_application {

using IdCheckDomains = std::array<std::string_view, 2>;

// The two domains built in; empty texts when the build names none.
IdCheckDomains built_id_check_domains() noexcept;

// Whether `address` begins with "https://" exactly and its host (up to the first "/", "?" or
// "#") is made of non-empty labels of ASCII letters, digits and "-" that, lower-cased, equal or
// end in "." and one of the non-empty `domains`.
bool check_incode_host(std::string_view address, const IdCheckDomains& domains) noexcept;
// The same against the built-in domains.
bool check_incode_host(std::string_view address) noexcept;

struct IncodeSettings {
  std::string api_url;  // without trailing "/"
  std::string api_key;
  std::string client_id;
  std::string flow_id;
  bool operator==(const IncodeSettings&) const = default;
};

// Which backend runs identity checks: the service, or (only ever built by tests) a development
// backend without one.
struct IdCheckBackend {
  enum class Kind : uint8_t { Incode, Dev };
  Kind kind = Kind::Incode;
  IncodeSettings settings;  // Incode only
  std::string_view provider() const noexcept { return kind == Kind::Dev ? "dev" : "incode"; }
  bool operator==(const IdCheckBackend&) const = default;
};

// The trimmed value of a Connected Systems setting; none when unset or blank. Errors of the
// context pass through.
std::optional<std::string> read_id_check_setting(const chat::ChatContext& context,
                                                 std::string_view key, std::stop_token stop = {});

// The backend, or none when no API key is set; throws LendingError for a setup that is not
// complete or not correct (the address is checked with the host's rule).
std::optional<IdCheckBackend> read_incode_settings(const chat::ChatContext& context,
                                                   std::stop_token stop = {});
// Whether identity checks are set up (a backend is read).
bool id_check_configured(const chat::ChatContext& context, std::stop_token stop = {});

// The host's rule of service addresses.
IdCheckHostRule id_check_host_rule(const chat::ChatContext& context, std::stop_token stop = {});

// One request to the service: `method` ("GET" or "POST") to the address followed directly by
// `path`, with api-version, x-api-key, user-agent, then X-Incode-Hardware-Id (only with a
// `hardware_id`, the interview's session token, marked secret) and content-type (only with a
// `body`, sent as compact JSON). Gives the answer's JSON; throws the client's failure as it is,
// LendingError "Incode answered HTTP {}" for a status outside 200 to 299, and json::Error for a
// body that is not JSON.
json::Value incode_send(const chat::ChatContext& context, const IncodeSettings& settings,
                        std::string_view method, std::string_view path,
                        const std::optional<json::Value>& body,
                        const std::optional<std::string>& hardware_id, std::stop_token stop = {});

}  // namespace norva::loan_application
