#include "norva-sdk/src/hq/connection.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::sdk {

const json::RecordDesc& record_desc(const HqConnection*) {
  static const norva::NoDestructor<json::RecordDesc> d(json::record<HqConnection>(
      "HqConnection", {
                          json::field<&HqConnection::proxy_url>("proxyUrl"),
                          json::field<&HqConnection::norva_api_key>("norvaApiKey", json::secret),
                          json::field<&HqConnection::timeout_ms>("timeoutMs", json::defaulted),
                      }));
  return *d;
}

}  // namespace norva::sdk
