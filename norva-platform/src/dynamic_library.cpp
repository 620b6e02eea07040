#include "norva-platform/src/dynamic_library.hpp"

#include <string_view>

namespace norva::platform {

namespace {

// The object (program or shared library) that holds `address`, or null. _dl_find_object is
// a look-up in the loader's sorted table, where dladdr would scan the object's symbols.
const link_map* object_of(void* address) {
  dl_find_object found{};
  return _dl_find_object(address, &found) == 0 ? found.dlfo_link_map : nullptr;
}

// The object this code was linked into.
const link_map* own_object() {
  static const link_map* const object = object_of(reinterpret_cast<void*>(&own_object));
  return object;
}

}  // namespace

std::optional<DynamicLibrary> DynamicLibrary::open(const char* file, std::string& why) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = dlerror();
    why = reason != nullptr ? reason : std::string(file) + " could not be loaded";
    return std::nullopt;
  }
  return DynamicLibrary(handle, label_of(file));
}

std::string DynamicLibrary::label_of(const char* file) {
  const std::string_view name(file);
  return std::string(name.substr(0, name.find(".so")));
}

void* DynamicLibrary::symbol(const char* name) const {
  void* found = dlsym(handle_, name);
  if (found == nullptr || handle_ != RTLD_DEFAULT) return found;
  // A program that links a library as well as the file forwarding its names may export the
  // forwarding definitions; binding one of those would call itself.
  return object_of(found) == own_object() ? nullptr : found;
}

}  // namespace norva::platform
