// The host interface of the outside systems that connectors and web fetches reach, with the
// records it exchanges: the values stored in Connected Systems, the connectors' HTTP exchange
// (a text body, or a body of bytes) and the checked web fetch of recipes. The kit's host object
// serves it (norva-chat-host/src/host_connectors.cpp over src/outbound_http.hpp); reach it with
// `host.service<ConnectorHost>()`.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp). Records
// are plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::connectors {

struct ConnectorHttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  bool connection_flag = false;
};

struct ConnectorHttpBytesRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
  bool connection_flag = false;
};

struct HttpReply {
  std::string body;  // the whole response body, as received
  uint16_t status = 0;
};

class ConnectorHost {
 public:
  static constexpr std::string_view kServiceName = "Connected systems";

  virtual ~ConnectorHost() = default;

  // The value stored on this install under a Connected Systems key; none when there is none.
  virtual std::optional<std::string> host_connected_value(std::string_view key,
                                                          std::stop_token stop) = 0;
  virtual HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                               std::stop_token stop) = 0;
  virtual HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                              std::stop_token stop) = 0;
  // A GET of `url` under the fetch rules of recipes (its address checked before it is reached).
  virtual HttpReply host_fetch_url(std::string_view url, std::stop_token stop) = 0;
};

}  // namespace norva::connectors
