// The Sync1 environments as the connector reads its base URL: whether a base URL is one of the
// test environments, and the web application's address worked out from a base URL. Both read
// the environment choices of the catalogue (field_table.hpp: "https://{environment}lp." and the
// service domain), so the settings screen and the connector cannot drift apart. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::connectors {

// None when `base_url` (trimmed) is an https address whose host, ignoring ASCII case and one
// trailing ".", is the host of a test environment's choice, with no "@" in the authority and no
// port but 443. Else "Sync1's base URL is not configured" (none or blank) or "Sync1's base URL
// is not one of its test environments (Integrations, Demo or Preview)".
std::optional<std::string> sync1_check_test_environment(std::optional<std::string_view> base_url);

// "https://{environment}." and the service domain for a base URL "https://{environment}lp." and
// the service domain (any path, dropped); none for anything else.
std::optional<std::string> sync1_web_url_from_base(std::string_view base_url);

}  // namespace norva::connectors
