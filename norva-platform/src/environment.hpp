// Read access to environment variables.
//
// Code that depends on the environment takes an Environment rather than calling getenv, so that
// tests hand it a MapEnvironment instead of changing the process environment (which no test may
// do while other threads run). Values are the variables' raw bytes; nothing is decoded.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norva::platform {

class Environment {
 public:
  virtual ~Environment() = default;

  // The variable's value, or none when it is not present. An empty value is returned as such.
  virtual std::optional<std::string> get(std::string_view name) const = 0;

  // The value when the variable is present and not empty: the reading of "set" that the
  // NORVA_ and XDG_ variables follow (an empty variable counts as unset).
  std::optional<std::string> get_nonempty(std::string_view name) const;
};

// The environment of this process. Any thread may read it, as long as nothing in the process
// changes the environment meanwhile (the program never does).
const Environment& process_environment();

// A fixed set of variables, owned by the caller; for tests. Not synchronised: fill it before
// sharing it between threads.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars)
      : vars_(vars) {}

  void set(std::string name, std::string value) {
    vars_.insert_or_assign(std::move(name), std::move(value));
  }
  void unset(std::string_view name);

  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace norva::platform
