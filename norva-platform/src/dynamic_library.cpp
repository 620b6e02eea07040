#include "norva-platform/src/dynamic_library.hpp"

#include <string_view>

namespace norva::platform {

std::optional<DynamicLibrary> DynamicLibrary::open(const char* file, std::string& why) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = dlerror();
    why = reason != nullptr ? reason : std::string(file) + " could not be loaded";
    return std::nullopt;
  }
  // "libcurl" for "libcurl.so.4".
  const std::string_view name(file);
  return DynamicLibrary(handle, std::string(name.substr(0, name.find(".so"))));
}

}  // namespace norva::platform
