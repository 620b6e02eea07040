/*
 * Turns the kinds of the two sealed-value errors into display texts. Both look the text up in a
 * table by the kind's numeric value, so each table must keep the order of its enum in the header.
 * Placeholders are filled here, before the base class takes the finished message and the cause.
 */
#include "norva-credentials-service/src/error.hpp"

#include <fmt/format.h>

#include <array>

namespace norva::credentials_service {

namespace {

// Seven texts for eight kinds: KeyUnavailable, the last enumerator with value 7, has no entry. A
// new kind goes before it, with its text at the same position here.
constexpr std::array<std::string_view, 7> kSealerTexts = {
    "no key seals values on this install",
    "the key that seals values is damaged",
    "no randomness for a nonce",
    "sealing failed",
    "it is not sealed in a form this build reads",
    "it was sealed under another key, or for another notebook",
    "it is damaged",
};

constexpr std::array<std::string_view, 12> kSealedTexts = {
    "A sealed value's name is 1 to {} letters, digits, '-', '_' or '.'.",
    "Values named {}\u2026 are kept by the engine itself, not by a host.",
    "The value could not be sealed: {}",
    "The sealed value could not be kept",
    "A sealed value could not be read",
    "No value is kept as {} in this notebook",
    "Name who the value is shown to",
    "The sealed value could not be opened: {}",
    "A record of an opening could not be read",
    "The opening could not be recorded, so the value is not shown",
    "{} is not a notebook",
    "the notebook could not be opened: {}",
};

std::string sealed_text(SealedValueErrorKind kind, std::string_view value) {
  // The text is picked at run time, hence fmt::runtime below: a placeholder left without an
  // argument is not caught by the build but throws when the error is made.
  const std::string_view text = kSealedTexts[static_cast<size_t>(kind)];
  switch (kind) {
    case SealedValueErrorKind::BadName: return fmt::format(fmt::runtime(text), 64);
    case SealedValueErrorKind::EngineName: return fmt::format(fmt::runtime(text), "lending.");
    case SealedValueErrorKind::NotSealed:
    case SealedValueErrorKind::NothingKept:
    case SealedValueErrorKind::NotOpened:
    case SealedValueErrorKind::NotANotebook:
    case SealedValueErrorKind::NotebookUnavailable: return fmt::format(fmt::runtime(text), value);
    // These texts are returned unformatted, so a placeholder added to one of them would be shown
    // as bare braces until its kind gets a case above.
    default: return std::string(text);
  }
}

}  // namespace

// The kind is tested before the table is read, because index 7 would lie past its end.
SealerError::SealerError(SealerErrorKind kind, std::exception_ptr cause)
    : SealerError(kind,
                  kind == SealerErrorKind::KeyUnavailable
                      ? std::string("the key that seals values could not be fetched")
                      : std::string(kSealerTexts[static_cast<size_t>(kind)]),
                  std::move(cause)) {}

SealerError::SealerError(SealerErrorKind kind, const std::string& text, std::exception_ptr cause)
    : KindedError(kind, text, std::move(cause)) {}

SealerError SealerError::key_unavailable(const std::string& text, std::exception_ptr cause) {
  return SealerError(SealerErrorKind::KeyUnavailable, text, std::move(cause));
}

SealedValueError::SealedValueError(SealedValueErrorKind kind, std::string_view value,
                                   std::exception_ptr cause)
    : KindedError(kind, sealed_text(kind, value), std::move(cause)) {}

}  // namespace norva::credentials_service
