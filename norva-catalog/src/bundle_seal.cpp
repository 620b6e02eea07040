#include "norva-catalog/src/bundle_seal.hpp"

#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::catalog {

std::string bundle_seal_text(const json::Value& bundle) {
  return json::to_string_without_member(bundle, "sha256");
}

std::string bundle_sha256(const json::Value& bundle) {
  return sdk::sha256_hex(bundle_seal_text(bundle));
}

}  // namespace norva::catalog
