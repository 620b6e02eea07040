// A system library opened at run time, on first use, instead of being linked: the program then
// starts without mapping it and its dependencies.
//
// The library stays loaded for the life of the process (its threads and process-wide state
// outlive any one user). Symbols are bound by name into function pointers of the types the
// library's own headers declare.
//
// Threads: any thread; a library is usually opened once, behind a function-local static.
#pragma once

#include <dlfcn.h>

#include <optional>
#include <string>

namespace norva::platform {

class DynamicLibrary {
 public:
  // Opens `file` by the system's search (RTLD_NOW, RTLD_LOCAL, never unloaded); none, with the
  // loader's reason in `why`, when it cannot be loaded.
  static std::optional<DynamicLibrary> open(const char* file, std::string& why);

  // Binds the function `name` into `out`; when the library has none, `out` is null and
  // "{label} has no {name}" goes into `failure` unless it already holds a reason.
  template <class Fn>
  void bind(const char* name, Fn& out, std::string& failure) const {
    out = reinterpret_cast<Fn>(dlsym(handle_, name));
    if (out == nullptr && failure.empty()) failure = label_ + " has no " + name;
  }

 private:
  DynamicLibrary(void* handle, std::string label) : handle_(handle), label_(std::move(label)) {}
  void* handle_;
  std::string label_;
};

}  // namespace norva::platform
