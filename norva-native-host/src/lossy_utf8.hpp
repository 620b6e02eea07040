// Turning bytes into text that is valid UTF-8, as a decoder that substitutes does: each invalid
// sequence (its longest start that could still have been valid, or one byte) becomes U+FFFD.
#pragma once

#include <string>

namespace norva::native_host {

std::string lossy_utf8(std::string bytes);

}  // namespace norva::native_host
