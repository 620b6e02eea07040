// A proxy for tests of the kind corporate networks run: an HTTP CONNECT proxy on 127.0.0.1 that
// answers every CONNECT with "200 Connection Established", plays the TLS server itself with a
// certificate of its own test authority for the names it was given, and hands the plain
// requests to the local server on 127.0.0.1 at the CONNECT's port. So a plain local fake serves
// https through it: a client whose proxy it is and that trusts `authority_pem()` reaches the
// fake at "https://{name}:{port}", and the same fake directly at "http://127.0.0.1:{port}".
//
// Each tunnel runs on a thread of its own until either side closes; the destructor closes them
// all and joins. Test code only: linked into test executables, never into the shipped libraries.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norva::inference::testing {

class TlsInspectingProxy {
 public:
  // `names`: the host names its certificate holds, beside 127.0.0.1.
  explicit TlsInspectingProxy(const std::vector<std::string>& names);
  ~TlsInspectingProxy();
  TlsInspectingProxy(const TlsInspectingProxy&) = delete;
  TlsInspectingProxy& operator=(const TlsInspectingProxy&) = delete;

  // "http://127.0.0.1:{port}", the value of HTTPS_PROXY that names it.
  std::string url() const;
  // The authority that signed its certificate (PEM).
  const std::string& authority_pem() const;
  // The target ("host:port") of each CONNECT so far, in order.
  std::vector<std::string> connects() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norva::inference::testing
