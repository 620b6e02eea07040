// The services behind the JavaScript surface that belong to subsystems not built into the
// addon yet.
//
// Each method of the surface converts its arguments, checks `this`, picks its thread and maps
// its errors as it always will; its work is a call to one function here. Until the subsystem
// that owns the work is built, the function fails with NotBuiltError naming that subsystem, so
// JavaScript sees the method, its argument checks and its promise exactly as they will be, and
// a clear refusal from the missing part. Building a subsystem means replacing its functions
// here (signatures may change with it) by calls into its component; nothing else in the
// surface moves.
//
// Threads: as the calling method says (the companion functions on the blocking pool).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::node {

enum class Subsystem {
  Companions,  // the companions list
};

// The subsystem's name as messages show it ("the companion store", ...).
const char* subsystem_label(Subsystem subsystem) noexcept;

// "{label} is not built into this addon yet".
class NotBuiltError : public norva::Error {
 public:
  explicit NotBuiltError(Subsystem subsystem);
  Subsystem subsystem() const noexcept { return subsystem_; }
  std::string_view domain() const noexcept override { return "not-built"; }
  int kind_code() const noexcept override { return static_cast<int>(subsystem_); }

 private:
  Subsystem subsystem_;
};

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

namespace pending {

// Companions. Blocking pool.
std::optional<std::string> companions_active(const std::string& service,
                                             const std::string& data_dir,
                                             const std::string& companions_dir);
std::string companions_add(const std::string& service, const std::string& data_dir,
                           const std::string& companions_dir, const std::string& companion_json);
std::string companions_list(const std::string& companions_dir);
void companions_remove(const std::string& service, const std::string& data_dir,
                       const std::string& companions_dir, const std::string& companion_id);
void companions_set_active(const std::string& companions_dir,
                           const std::optional<std::string>& companion_id);

}  // namespace pending
}  // namespace norva::node
