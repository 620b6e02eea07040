#include "norva-catalog/src/bundle_seal.hpp"

#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::catalog {

std::string bundle_seal_text(const json::Value& bundle) {
  return json::to_string_without_member(bundle, "sha256");
}

std::string bundle_sha256(const json::Value& bundle) {
  // Hashed while it is written: a bundle of megabytes is never held as one text.
  crypto::Sha256Stream hash;
  json::write_without_member(bundle, "sha256",
                             [&hash](std::string_view piece) { hash.update(piece); });
  return crypto::hex_encode(hash.finish());
}

}  // namespace norva::catalog
