// Percent-encoding of the URL parser's sets, shared by its sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::url {

enum class EncodeSet : uint8_t {
  C0Control,     // the C0 controls and everything above "~"
  Fragment,      // and space, '"', '<', '>', '`'
  Query,         // C0 and space, '"', '#', '<', '>'
  SpecialQuery,  // the query set and "'"
  Path,          // the query set and '?', '^', '`', '{', '}'
  Userinfo,      // the path set and '/', ':', ';', '=', '@', '[' to '^', '|'
};

// Each byte of `input` in the set as "%XX" (capital hexadecimal digits); the others as they are.
std::string percent_encode(std::string_view input, EncodeSet set);

}  // namespace norva::url
