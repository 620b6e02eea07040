#include "norva-plugins/src/signature.hpp"

namespace norva::plugins {
std::string_view trust_word(TrustState) noexcept { return "unsigned"; }
TrustedPublisherKeys builtin_publisher_keys() { return {}; }
TrustedPublisherKeys publisher_keys_from_entry(std::string_view, std::string_view) { return {}; }
PluginTrust verify_plugin_seal(const TrustedPublisherKeys&, const PluginSeal&, std::string_view) {
  throw PluginError::invalid("not built");
}
std::string sign_plugin_seal(const PublisherSigner&, std::string_view, std::string_view) {
  throw PluginError::invalid("not built");
}
std::string plugin_signed_message(std::string_view, std::string_view, std::string_view) {
  throw PluginError::invalid("not built");
}
PublisherKeyParse parse_publisher_key(std::string_view, std::string_view) {
  throw PluginError::invalid("not built");
}
std::optional<std::string> check_signer_key_id(std::string_view) {
  throw PluginError::invalid("not built");
}
ScopedPublisherKeys::ScopedPublisherKeys(TrustedPublisherKeys) {}
ScopedPublisherKeys::~ScopedPublisherKeys() = default;
}  // namespace norva::plugins
