// The "oidc-signin" connector: the OpenID Connect issuer people sign in with and this server's
// client secret, with two host-only operations: `test_connection` (the settings and the issuer's
// discovery document) and `redeem_code` (an authorization code and its PKCE verifier exchanged
// for tokens at the issuer's token endpoint).
//
// The whole connector is for the host only (the default host-only text); a name other than the
// two fails with "connect: `oidc-signin` has no operation `{}`". It lists no operations; both
// are reads.
//
// The ID token is NOT verified. redeem_code hands back the provider's tokens as it sent them,
// without checking the ID token's signature, `iss`, `aud`, `exp` or nonce. Whoever signs a
// person in with it must first check its signature against the issuer's keys, that `iss` is the
// issuer, that `aud` holds the client id, that it has not expired, and that its nonce is the one
// the sign-in sent. Nothing in this addon signs anyone in with it.
//
// Threads: any; calls block on the host.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

// The issuer's normal form: trimmed of white space, every trailing "/" removed. Throws
// MessageError "the issuer must be an https address" or "`{}` is not an issuer address" (exactly
// "https://", or a blank, "#" or "?" after it).
std::string check_issuer(std::string_view text);

// The discovery document of `issuer` (normal form): GET "{issuer}/.well-known/openid-
// configuration" with "Accept: application/json", retried twice after transport failures (250
// ms, 1 s; no status retried). Fails with Transport "{issuer} could not be reached", Http
// (operation "discover") "{issuer} answered its discovery document with HTTP {}", or
// MessageError "{issuer}'s discovery document is not JSON", "... names another issuer" (its
// `issuer`, after check_issuer, must be this one) or "... has no https token endpoint".
json::Value discover_issuer(ConnectorHost& host, std::string_view issuer, std::stop_token stop);

// The token request for `args` (`client_id`, `code`, `code_verifier`, `redirect_uri`; the
// first missing fails "provide `{}`"): POST to the document's token endpoint, a form body whose
// values are encoded with encode_path_segment, "Content-Type" and "Accept" headers, and the
// client authentication the document's `token_endpoint_auth_methods_supported` picks (Basic,
// the default, with the encoded id and secret; or both in the form).
ConnectorHttpRequest build_token_request(const json::Value& document, const json::Value& args,
                                         std::string_view client_secret);

}  // namespace norva::connectors
