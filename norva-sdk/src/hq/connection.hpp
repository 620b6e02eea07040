// How one HQ request reaches Norva HQ; read alone or flattened into other parameter records.
#pragma once

#include <cstdint>
#include <string>

#include "norva-json/src/record_fwd.hpp"

namespace norva::sdk {

struct HqConnection {
  std::string proxy_url;        // base address; request paths such as "/plugins" are appended
  std::string norva_api_key;    // the workstation's HQ key (a secret: never in debug text)
  uint64_t timeout_ms = 30000;  // time limit of each HQ request; 0 is kept as 0
};
const json::RecordDesc& record_desc(const HqConnection*);

}  // namespace norva::sdk
