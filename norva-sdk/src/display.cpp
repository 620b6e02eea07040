/*
 * Makes paths printable; two different paths can yield the same text, so never open a file by it.
 */
#include "norva-sdk/src/display.hpp"

#include "norva-json/src/text.hpp"

namespace norva::sdk {

std::string display_path(const std::filesystem::path& path) {
  return json::utf8_lossy(path.native());
}

}  // namespace norva::sdk
