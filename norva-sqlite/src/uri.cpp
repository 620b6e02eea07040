#include "norva-sqlite/src/uri.hpp"

namespace norva::sqlite {

std::string immutable_file_uri(std::string_view path) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  // An absolute path goes after an empty authority, so that one beginning "//" stays a path.
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '%' || c == '#' || c == '?') {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0f];
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  return uri;
}

}  // namespace norva::sqlite
