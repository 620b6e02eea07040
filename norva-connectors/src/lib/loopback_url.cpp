/*
 * Checks an address by matching prefixes alone: first the scheme, then one of three host
 * spellings, then what follows the host.
 */
#include "norva-connectors/src/lib/loopback_url.hpp"

namespace norva::connectors {

bool is_loopback_http_url(std::string_view url) noexcept {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  const std::string_view rest = url.substr(kScheme.size());
  for (const std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    const std::string_view after = rest.substr(host.size());
    if (after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#') {
      return true;
    }
    if (after.front() != ':') return false;
    // The port: digits up to the path, query or fragment.
    size_t end = 1;
    while (end < after.size() && after[end] >= '0' && after[end] <= '9') ++end;
    // In "localhost:80@h" the digits end at "@", so it is refused; a bare "localhost:" with no
    // digits passes.
    return end == after.size() || after[end] == '/' || after[end] == '?' || after[end] == '#';
  }
  return false;
}

}  // namespace norva::connectors
