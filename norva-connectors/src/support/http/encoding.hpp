// Percent-encoding of one segment of a URL path (also the form encoding of the sign-in token
// request): every byte of the text except A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and
// two upper-case hexadecimal digits, so a "/" never splits the segment. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace norva::connectors {

std::string encode_path_segment(std::string_view text);

}  // namespace norva::connectors
