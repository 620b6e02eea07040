// Records of the credentials component that leave it as JSON.
//
// TpmAvailability: whether the hardware key store of the vault can be used, the `tpm` member of
// the vault status. Written only, compact, the tag first: {"state":"usable"} or
// {"state":"unavailable","reason":"..."} (the reason is written even when empty).
#pragma once

#include <string>
#include <variant>

#include "norva-json/src/writer.hpp"

namespace norva::credentials {

struct TpmAvailability {
  struct Usable {
    bool operator==(const Usable&) const = default;
  };
  struct Unavailable {
    std::string reason;
    bool operator==(const Unavailable&) const = default;
  };
  std::variant<Usable, Unavailable> state;
  bool operator==(const TpmAvailability&) const = default;
};

void write(json::Writer& w, const TpmAvailability& availability);
std::string to_json(const TpmAvailability& availability);

}  // namespace norva::credentials
