/*
 * Passes the PEM text on to TlsAuthorities::add, giving up its own string.
 */
#include "norva-voice/testing/tls_trust.hpp"

#include "norva-voice/src/realtime/socket.hpp"

namespace norva::voice {

void trust_authority_for_tests(std::string pem) { TlsAuthorities::add(std::move(pem)); }

}  // namespace norva::voice
