// The error of a form schema document that cannot become a checked form.
//
// Its message is written for form authors and shown as it stands; three refusals keep the
// reader's error as their cause (the document is not JSON, `requires` is not a list of texts,
// the document does not have the format's shape), and the full text shown is the message
// followed by ": " and each cause (norva::chain_text). Immutable once thrown.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "norva-error/src/error.hpp"

namespace norva::forms {

enum class FormSchemaErrorKind : uint8_t {
  Read,  // the JSON reader or the record reader refused the document (the cause says why)
  Rule,  // a rule of the format refused it
};

class FormSchemaError : public norva::KindedError<FormSchemaErrorKind> {
 public:
  FormSchemaError(FormSchemaErrorKind kind, const std::string& message,
                  std::exception_ptr cause = nullptr)
      : KindedError(kind, message, std::move(cause)) {}

  std::string_view domain() const noexcept override { return "forms"; }
};

}  // namespace norva::forms
