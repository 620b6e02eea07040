#include "norva-node/src/facade/pending.hpp"

#include <fmt/format.h>

namespace norva::node {

const char* subsystem_label(Subsystem subsystem) noexcept {
  switch (subsystem) {
    case Subsystem::Companions: return "the companion store";
  }
  return "this subsystem";
}

NotBuiltError::NotBuiltError(Subsystem subsystem)
    : Error(fmt::format("{} is not built into this addon yet", subsystem_label(subsystem))),
      subsystem_(subsystem) {}

namespace pending {

namespace {
[[noreturn]] void missing(Subsystem subsystem) { throw NotBuiltError(subsystem); }
}  // namespace

std::optional<std::string> companions_active(const std::string&, const std::string&,
                                             const std::string&) {
  missing(Subsystem::Companions);
}
std::string companions_add(const std::string&, const std::string&, const std::string&,
                           const std::string&) {
  missing(Subsystem::Companions);
}
std::string companions_list(const std::string&) { missing(Subsystem::Companions); }
void companions_remove(const std::string&, const std::string&, const std::string&,
                       const std::string&) {
  missing(Subsystem::Companions);
}
void companions_set_active(const std::string&, const std::optional<std::string>&) {
  missing(Subsystem::Companions);
}

}  // namespace pending
}  // namespace norva::node
