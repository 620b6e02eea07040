// A test certificate authority and a server certificate it signs, made in memory with OpenSSL:
// for the tests that serve https themselves or play a proxy that inspects TLS.
//
// Test code only: linked into test executables, never into the shipped libraries.
#pragma once

#include <string>
#include <string_view>

namespace norva::inference::testing {

struct TestPki {
  std::string ca_pem;          // the authority's certificate, to trust
  std::string server_pem;      // the server's certificate
  std::string server_key_pem;  // its private key
};

// A fresh authority (named apart from every other of the process) and a server certificate for
// `alt_names` (subjectAltName text, such as "IP:127.0.0.1,DNS:fetch.test"), valid from an hour ago
// for seven days.
TestPki make_test_pki(std::string_view alt_names);

}  // namespace norva::inference::testing
