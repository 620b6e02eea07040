/*
 * Decides from the text alone, with no name lookup, whether an address may be used, cutting it
 * down from scheme to authority to host.
 */
#include "norva-connectors/src/support/http/base_url.hpp"

namespace norva::connectors {

bool is_secure_base_url(std::string_view url) noexcept {
  if (url.starts_with("https://")) return true;
  constexpr std::string_view kHttp = "http://";
  if (!url.starts_with(kHttp)) return false;
  std::string_view authority = url.substr(kHttp.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Text before an "@" is user information: `localhost:x@other` would yield the host localhost
  // below while the request went to `other`.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? close : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace norva::connectors
