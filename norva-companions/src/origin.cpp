/*
 * Reduces a companion's address to its origin, the form in which the store keeps it and later
 * compares it. The address is parsed, held to the scheme rule, then serialised without path or
 * query, and a refusal at any step leaves as a Companion error.
 */
#include "norva-companions/src/origin.hpp"

#include "norva-sdk/src/error.hpp"
#include "norva-url/src/url.hpp"

namespace norva::companions {

namespace {

[[noreturn]] void refuse(std::string_view text) {
  throw sdk::SdkError::with_text(sdk::SdkErrorKind::Companion, std::string(text));
}

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

}  // namespace

std::optional<std::string> ascii_origin(const url::Url& parsed) {
  if (!has_tuple_origin(parsed.scheme) || !parsed.host) return std::nullopt;
  std::string origin = parsed.scheme + "://" + parsed.host->text;
  // The port is present only when it differs from the scheme's default: 8443 on https is kept, 443
  // is not.
  if (parsed.port) origin += ":" + std::to_string(*parsed.port);
  return origin;
}

std::string check_companion_address(std::string_view address) {
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) refuse(kNotAWebAddress);
  const bool local =
      parsed->host && (parsed->host->text == "localhost" || parsed->host->text == "127.0.0.1");
  // The scheme is settled before the origin is built, because ascii_origin alone would also accept
  // ftp, ws and wss.
  if (parsed->scheme != "https" && !(parsed->scheme == "http" && local)) refuse(kHttpsRequired);
  std::optional<std::string> origin = ascii_origin(*parsed);
  if (!origin) refuse(kNotAWebAddress);
  return std::move(*origin);
}

}  // namespace norva::companions
