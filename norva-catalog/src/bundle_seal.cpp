#include "norva-catalog/src/bundle_seal.hpp"

#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::catalog {

namespace {
constexpr std::string_view kSealKey = "sha256";
}  // namespace

std::string bundle_seal_text(const json::Value& bundle) {
  // The free-form value already keeps members in key order and numbers as read, and its
  // compact writer escapes exactly as the seal needs: write it, skipping the seal itself.
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  const json::Value::Object* members = bundle.as_object();
  if (members == nullptr) {
    w.value(bundle);
    return out;
  }
  w.begin_object();
  for (const auto& [key, value] : *members) {
    if (key == kSealKey) continue;
    w.key(key);
    w.value(value);
  }
  w.end_object();
  return out;
}

std::string bundle_sha256(const json::Value& bundle) {
  return sdk::sha256_hex(bundle_seal_text(bundle));
}

}  // namespace norva::catalog
