// The host interface of the outside systems that connectors and web fetches reach, with the
// records it exchanges: the values stored in Connected Systems, the connectors' HTTP exchange
// (a text body, or a body of bytes), the providers the institution granted sending and changing
// operations, the artifact and file import of the notebook a connector call names, the clocks
// and the environment of the host's work, and the checked web fetch of recipes. The kit's host
// object serves it (norva-chat-host/src/host_connectors.cpp over src/outbound_http.hpp); reach
// it with `host.service<ConnectorHost>()`. DelegatingConnectorHost is the base of a host that
// changes a few of another host's answers.
//
// Calls and errors follow the chat host interface (norva-chat/src/context/chat_host.hpp): a
// failure is a chat::HostError whose text is meant for the user. Records are plain values; any
// thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::platform {
class Env;
class Environment;
}  // namespace norva::platform

namespace norva::connectors {

// One connector request. Headers go out in this order, with nothing added but what HTTP needs.
// `connection_flag` set connects without the proxy; connectors leave it clear. `secret_headers`
// names (exactly) the headers whose values are secrets although their names do not say so (a
// vendor's session token under a name of its own): like every header named as a credential they
// go only over https or to a loopback address, and the answer comes back without their values.
struct ConnectorHttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // bytes, as they are
  bool connection_flag = false;
  std::vector<std::string> secret_headers = {};
};

struct ConnectorHttpBytesRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
  bool connection_flag = false;
  std::vector<std::string> secret_headers = {};
};

struct HttpReply {
  // The whole response body, as received, with every secret the request sent taken out
  // (inference::Redaction): peers that repeat what they were sent repeat none of it onward.
  std::string body;
  uint16_t status = 0;
};

// The most bytes a connector reads of one answer (128 MiB): room for the largest documents the
// outside systems hand over (a 75 MB closing document, a loan's documents in one answer).
inline constexpr uint64_t kMaxConnectorReplyBytes = 128ull * 1024 * 1024;
// An exchange whose answer is larger than that fails with ReplyTooLarge (reply_too_large.hpp).

// Provider ids, in byte order.
using ProviderSet = std::set<std::string, std::less<>>;

// A file a connector brings into a notebook: its name, media type, bytes and the label of where
// it came from.
struct ConnectorFile {
  std::string name;
  std::string media_type;
  std::vector<uint8_t> bytes;
  std::string source;
};

// An artifact's stored content and its media type.
struct ConnectorArtifact {
  std::vector<uint8_t> bytes;
  std::string media_type;
};

// The outcome of an import: a reference to the file as stored, and the ids of its documents.
struct ImportedFile {
  std::string file;
  std::vector<std::string> document_ids;
};

class ConnectorHost {
 public:
  static constexpr std::string_view kServiceName = "Connected systems";

  virtual ~ConnectorHost() = default;

  // The value stored on this install under a Connected Systems key; none when there is none.
  virtual std::optional<std::string> host_connected_value(std::string_view key,
                                                          std::stop_token stop) = 0;
  // One exchange: the answer, whatever its status, or a HostError when no answer came (the
  // connectors count every such failure as a transport failure); an answer over
  // kMaxConnectorReplyBytes fails with ReplyTooLarge, which is not tried again.
  virtual HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                               std::stop_token stop) = 0;
  virtual HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                              std::stop_token stop) = 0;
  // The providers whose sending and changing operations the institution granted this
  // installation: every "mutate-{id}" entry of the recipe grants (at least one character after
  // the prefix). Never fails: unreadable grants give none.
  virtual ProviderSet host_granted_providers(std::stop_token stop) = 0;
  // The stored content of an artifact of `notebook_id`; none when the notebook holds no such
  // artifact.
  virtual std::optional<ConnectorArtifact> host_get_artifact(std::string_view notebook_id,
                                                             std::string_view artifact_id,
                                                             std::stop_token stop) = 0;
  // Stages `file` in notebook `notebook_id`, then lets the notebook's automatic processing
  // take it through.
  virtual ImportedFile host_auto_process(std::string_view notebook_id, ConnectorFile file,
                                         std::stop_token stop) = 0;
  // The clocks and sleep of the host's work (a kit's host answers its kit's). Answers at once.
  virtual platform::Env& host_env() const = 0;
  // The environment variables the connectors read (the process's, for a kit's host).
  virtual const platform::Environment& host_environment() const = 0;
  // A GET of `url` under the fetch rules of recipes (its address checked before it is reached).
  virtual HttpReply host_fetch_url(std::string_view url, std::stop_token stop) = 0;
};

// A host that hands every operation to another one (which must outlive it): a host that answers
// one or two operations its own way derives from it and overrides those.
class DelegatingConnectorHost : public ConnectorHost {
 public:
  explicit DelegatingConnectorHost(ConnectorHost& inner) : inner_(inner) {}

  std::optional<std::string> host_connected_value(std::string_view key,
                                                  std::stop_token stop) override {
    return inner_.host_connected_value(key, std::move(stop));
  }
  HttpReply host_connector_http_client(const ConnectorHttpRequest& request,
                                       std::stop_token stop) override {
    return inner_.host_connector_http_client(request, std::move(stop));
  }
  HttpReply host_connector_http_bytes(const ConnectorHttpBytesRequest& request,
                                      std::stop_token stop) override {
    return inner_.host_connector_http_bytes(request, std::move(stop));
  }
  ProviderSet host_granted_providers(std::stop_token stop) override {
    return inner_.host_granted_providers(std::move(stop));
  }
  std::optional<ConnectorArtifact> host_get_artifact(std::string_view notebook_id,
                                                     std::string_view artifact_id,
                                                     std::stop_token stop) override {
    return inner_.host_get_artifact(notebook_id, artifact_id, std::move(stop));
  }
  ImportedFile host_auto_process(std::string_view notebook_id, ConnectorFile file,
                                 std::stop_token stop) override {
    return inner_.host_auto_process(notebook_id, std::move(file), std::move(stop));
  }
  platform::Env& host_env() const override { return inner_.host_env(); }
  const platform::Environment& host_environment() const override {
    return inner_.host_environment();
  }
  HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override {
    return inner_.host_fetch_url(url, std::move(stop));
  }

 protected:
  ConnectorHost& inner() const { return inner_; }

 private:
  ConnectorHost& inner_;
};

}  // namespace norva::connectors
