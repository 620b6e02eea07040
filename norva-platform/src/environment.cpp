/*
 * Looks variables up in the process or in a test's map behind one interface, with get_nonempty
 * layered on the virtual get so that both treat an empty value as unset.
 */
#include "norva-platform/src/environment.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <cstdlib>

namespace norva::platform {

std::optional<std::string> Environment::get_nonempty(std::string_view name) const {
  auto value = get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied because getenv's storage belongs to the environment, not the caller.
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() {
  static const norva::NoDestructor<ProcessEnvironment> env;
  return *env;
}

void MapEnvironment::unset(std::string_view name) {
  if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  if (auto it = vars_.find(name); it != vars_.end()) return it->second;
  return std::nullopt;
}

}  // namespace norva::platform
