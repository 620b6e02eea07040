// The process's extra trusted root certificates, and the outside-request client built with them.
//
// NORVA_EXTRA_CA_FILE names a PEM bundle whose certificates every outside request trusts beside
// the platform's roots. The process reads it once, on first use, and keeps the result, a failure
// included: every request that needs the bundle then fails with the loading error's text.
//
// Threads: any thread. Errors: HttpError (Build) from build_extra_ca_http_client.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace norva::platform {
class Env;
class Environment;
}  // namespace norva::platform

namespace norva::inference {

class HttpClient;

// The extra trusted certificates: their PEM text, or the loading error:
// "NORVA_EXTRA_CA_FILE={path}: cannot read the file: {reason}",
// "NORVA_EXTRA_CA_FILE={path}: not a PEM certificate bundle: {reason}",
// "NORVA_EXTRA_CA_FILE={path}: the file holds no PEM certificates",
// "NORVA_EXTRA_CA_FILE={path}: not a usable CA certificate: {reason}" (a certificate that is no
// certificate authority, or that a trust store refuses).
// No variable (or an empty one): no certificates, no error. The certificates are added to the
// platform's roots, never in their place.
struct ExtraCaBundle {
  std::shared_ptr<const std::string> pem;
  std::optional<std::string> error;
  size_t count = 0;
};
ExtraCaBundle load_extra_ca_bundle(const platform::Environment& environment);
// The process's bundle, loaded on first use and kept.
const ExtraCaBundle& process_extra_ca_bundle();

// What one outside request needs from its caller. The pointers must outlive the request.
struct OutsideRequestContext {
  const platform::Environment* environment = nullptr;  // settings and the proxy variables
  platform::Env* env = nullptr;                        // the client's clock
  const ExtraCaBundle* extra_ca = nullptr;
  std::string user_agent;  // the host kind's
  std::stop_token stop;
};

// A client for outside requests and the certificates each of its requests must carry
// (HttpRequest::extra_ca_pem).
struct ExtraCaClient {
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<const std::string> extra_ca_pem;
};
// The limit of an outside request that carries no deadline of its own, the connectors' 180 s.
inline constexpr std::chrono::seconds kOutsideRequestLimit{180};

// Builds a client with the given User-Agent, a 15-second connect limit, no read limit of its own
// and the whole of a request bounded by its deadline, else by kOutsideRequestLimit, trusting
// `bundle` beside the platform's roots. Throws HttpError
// (Build) whose text is the bundle's loading error alone when it failed, or the client's own text
// when it cannot be built. `environment` and `env` must outlive the client.
ExtraCaClient build_extra_ca_http_client(std::string user_agent, const ExtraCaBundle& bundle,
                                         const platform::Environment& environment,
                                         platform::Env& env);

}  // namespace norva::inference
