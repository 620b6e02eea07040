// The errors of the credentials service's sealed values. The vault operations and Connected
// Systems fail with kit errors (sdk::SdkError); these two types belong to the sealing of values
// in notebooks, and the `sealed` methods hand them on as the kit's Sealed error with the same text.
//
// SealerError: the value sealer. Texts:
//   NoKey           "no key seals values on this install"
//   KeyDamaged      "the key that seals values is damaged"
//   NoRandomness    "no randomness for a nonce"
//   SealingFailed   "sealing failed"
//   UnreadableForm  "it is not sealed in a form this build reads"
//   OtherKey        "it was sealed under another key, or for another notebook"
//   Damaged         "it is damaged"
//   KeyUnavailable  the text of the kit error that fetching the key met (kept as the cause)
//
// SealedValueError: the sealed values of a notebook ({} the carried value):
//   BadName              "A sealed value's name is 1 to 64 letters, digits, '-', '_' or '.'."
//   EngineName           "Values named lending.… are kept by the engine itself, not by a host."
//   NotSealed            "The value could not be sealed: {}"         (the sealer's text)
//   NotKept              "The sealed value could not be kept"
//   ValueUnreadable      "A sealed value could not be read"
//   NothingKept          "No value is kept as {} in this notebook"    (the name)
//   NoViewer             "Name who the value is shown to"
//   NotOpened            "The sealed value could not be opened: {}"  (the sealer's text)
//   ReadingUnreadable    "A record of an opening could not be read"
//   NotRecorded          "The opening could not be recorded, so the value is not shown"
//   NotANotebook         "{} is not a notebook"                       (the reference)
//   NotebookUnavailable  "the notebook could not be opened: {}"      (the task failure's text)
// The fixed texts never show their cause (it stays in the chain); no text carries a value.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::credentials_service {

enum class SealerErrorKind : uint8_t {
  NoKey,
  KeyDamaged,
  NoRandomness,
  SealingFailed,
  UnreadableForm,
  OtherKey,
  Damaged,
  KeyUnavailable,
};

class SealerError : public norva::KindedError<SealerErrorKind> {
 public:
  // Every kind but KeyUnavailable.
  explicit SealerError(SealerErrorKind kind, std::exception_ptr cause = nullptr);
  // KeyUnavailable: `text` is the display text of `cause`.
  static SealerError key_unavailable(const std::string& text, std::exception_ptr cause);
  std::string_view domain() const noexcept override { return "value-sealer"; }

 private:
  SealerError(SealerErrorKind kind, const std::string& text, std::exception_ptr cause);
};

enum class SealedValueErrorKind : uint8_t {
  BadName,
  EngineName,
  NotSealed,
  NotKept,
  ValueUnreadable,
  NothingKept,
  NoViewer,
  NotOpened,
  ReadingUnreadable,
  NotRecorded,
  NotANotebook,
  NotebookUnavailable,
};

class SealedValueError : public norva::KindedError<SealedValueErrorKind> {
 public:
  // `value` fills the text of NotSealed, NothingKept, NotOpened, NotANotebook and
  // NotebookUnavailable; the other kinds ignore it.
  SealedValueError(SealedValueErrorKind kind, std::string_view value = {},
                   std::exception_ptr cause = nullptr);
  std::string_view domain() const noexcept override { return "sealed-value"; }
};

}  // namespace norva::credentials_service
