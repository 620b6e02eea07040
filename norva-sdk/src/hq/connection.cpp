#include "norva-sdk/src/hq/connection.hpp"

namespace norva::sdk {

const json::RecordDesc& record_desc(const HqConnection*) {
  static const json::RecordDesc d = json::record<HqConnection>("HqConnection", {
      json::field<&HqConnection::proxy_url>("proxyUrl"),
      json::field<&HqConnection::norva_api_key>("norvaApiKey", json::secret),
      json::field<&HqConnection::timeout_ms>("timeoutMs", json::defaulted),
  });
  return d;
}

}  // namespace norva::sdk
