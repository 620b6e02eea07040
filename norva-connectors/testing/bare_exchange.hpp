// One HTTP exchange with bare libcurl, for benchmarks that run a connector's requests beside
// what the same requests cost on their own: a new easy handle for each exchange (so a new
// connection), driven by a multi handle of its own as the host's client drives each of its
// requests, with the connector client's limits (15 seconds to connect, 180 for the whole
// exchange), the environment's proxy settings as libcurl reads them, no redirects, the headers
// in their order and nothing of ours added. A body is sent with POST; none, with GET.
//
// Test code only. Throws std::runtime_error when no answer came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norva::connectors::testing {

struct BareRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
};

struct BareReply {
  uint16_t status = 0;
  std::string body;
};

BareReply bare_exchange(const BareRequest& request);

}  // namespace norva::connectors::testing
