/*
 * Words the failure for an oversized answer, naming only the host of the address so that its path,
 * query and sign-in part stay out of the message.
 */
#include "norva-connectors/src/reply_too_large.hpp"

#include <fmt/format.h>

#include <string>

namespace norva::connectors {

namespace {

// The host of `url` ("https://host:port/path" gives "host"), or the URL when it has none.
std::string_view url_host(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 host has colons of its own, so it ends at "]" and keeps its brackets.
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

ReplyTooLarge::ReplyTooLarge(std::string_view url, uint64_t limit)
    : chat::HostError(fmt::format("the answer from {} is larger than {} bytes, the most a "
                                  "connector reads",
                                  url_host(url), limit)),
      limit_(limit) {}

std::string reply_too_large_text(std::string_view provider, uint64_t limit) {
  return fmt::format("{} answered more than {} bytes, the most a connector reads", provider, limit);
}

}  // namespace norva::connectors
