// The failure of a loan-application rule: a message meant for the member, staff or the model,
// shown as it stands. The lending methods turn it into the kit's lending error; a chat tool hands
// it to the model. Errors of the chat context's operations (a store that cannot be read, say)
// are not wrapped: they pass through as they are.
//
// Immutable once thrown; any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::loan_application {

enum class LendingErrorKind : uint8_t {
  Refused,   // a rule refused the request (a field check, a missing field, a stale revision...)
  Conflict,  // another writer stored a newer revision first
  Busy,      // the same send is under way already
  Poisoned,  // a process-wide send state was left broken by a failed holder
};

class LendingError : public norva::KindedError<LendingErrorKind> {
 public:
  explicit LendingError(const std::string& message,
                        LendingErrorKind kind = LendingErrorKind::Refused)
      : KindedError(kind, message) {}
  std::string_view domain() const noexcept override { return "lending"; }
};

}  // namespace norva::loan_application
