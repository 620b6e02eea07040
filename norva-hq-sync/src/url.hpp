// The parts of an absolute URL as this component compares them (libcurl's URL parser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::hq_sync {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  std::string port;    // the given port, else the scheme's default
  bool has_user = false;
  bool has_password = false;
};

// The parts, or the parser's error text.
struct ParsedUrl {
  std::optional<UrlParts> parts;
  std::string error;
};
ParsedUrl parse_url(std::string_view text);

}  // namespace norva::hq_sync
