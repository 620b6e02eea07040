// The test hook of the TLS clients: an authority whose certificates they trust beside the
// system's roots, for the rest of the process. Test code only.
#pragma once

#include <string>

namespace norva::voice {

void trust_authority_for_tests(std::string pem);

}  // namespace norva::voice
