#include "norva-hq-sync/src/secrets.hpp"

#include <fmt/core.h>

#include "norva-credentials/src/error.hpp"
#include "norva-credentials/src/sealed.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-json/src/text.hpp"

namespace norva::hq_sync {

namespace {

constexpr std::string_view kExecutionKeyName = "anthropic_api_key";

}  // namespace

OpenedSecrets open_sealed_secrets(const ApiKeyWire& wire, std::string_view install_token) {
  OpenedSecrets out;
  out.institution_id = wire.institution_id;
  out.institution_name = wire.institution_name;
  out.capabilities = wire.capabilities;
  const bool sealed_form = wire.token_id.has_value() && !wire.key.has_value();
  if (!sealed_form) {
    out.execution_key = wire.key.value_or("");
    out.secrets = SecretMap(wire.secrets.begin(), wire.secrets.end());
    return out;
  }
  SealedSecretsBlob sealed{*wire.token_id, {}};
  if (wire.sealed_secrets) {
    try {
      sealed.blob = crypto::base64_decode(json::trim_unicode(*wire.sealed_secrets));
    } catch (const crypto::Base64Error& e) {
      throw HqSyncError::sealed_secrets(fmt::format("not base64: {}", e.what()));
    }
    try {
      json::StringMap opened =
          credentials::open_sealed_v1_blob(install_token, sealed.token_id, sealed.blob);
      out.secrets =
          SecretMap(std::make_move_iterator(opened.begin()), std::make_move_iterator(opened.end()));
    } catch (const credentials::SealedSecretsError& e) {
      throw HqSyncError::sealed_secrets(e.what());
    }
  }
  const auto key = out.secrets.find(kExecutionKeyName);
  if (key != out.secrets.end() && !key->second.empty()) {
    out.execution_key = key->second;
  } else if (!wire.capabilities.allow_demo_mode) {
    throw HqSyncError::http(
        "GET /api-key", 503,
        "This institution has been deprovisioned (no execution key in its sealed secrets)",
        HqStanding::Deprovisioned);
  }
  out.sealed = std::move(sealed);
  return out;
}

}  // namespace norva::hq_sync
