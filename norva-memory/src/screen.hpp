// The screen every text passes before it may enter the institution memory: it normalises the text
// (NFKC, curly quotes and long dashes made plain, white space trimmed), then rejects anything
// resembling member data (such as card or account numbers, VINs, e-mail addresses, amounts, dates
// or street addresses), markup or an injected instruction, and anything too long or using
// characters its kind does not allow. It never rewrites content beyond normalisation.
//
// Pure functions without state or I/O; any thread may call them. Nothing here throws except
// screen_tag, which throws MemoryScreenError for a hard refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace norva::memory {

// The kind of a text decides its length limit and which characters it may use.
enum class ScreenKind : uint8_t {
  Statement = 0,         // 512 bytes, prose
  AliasText = 1,         // 48, name
  Keyword = 2,           // 32, slug
  TopicHint = 3,         // 64, slug
  TopicSlug = 4,         // 64, slug
  TopicTitle = 5,        // 80, prose
  TopicDescription = 6,  // 160, prose
  PatternSlug = 7,       // 48, slug
  PatternLabel = 8,      // 64, prose
};

// Why a text was refused. Empty, Length and Charset are soft (the text is unusable in that form);
// the others are hard (the text holds something that must not be stored).
enum class ScreenReason : uint8_t {
  Empty = 0,
  Length = 1,
  Charset = 2,
  Markup = 3,
  DigitRun = 4,
  MaskedIdentifier = 5,
  Vin = 6,
  Email = 7,
  Amount = 8,
  Date = 9,
  Address = 10,
};

// The reason's word, as shown and logged: "empty", "length", "charset", "markup", "digit-run",
// "masked-identifier", "vin", "email", "amount", "date", "address".
std::string_view screen_reason_name(ScreenReason reason) noexcept;
bool is_hard_reason(ScreenReason reason) noexcept;
// The longest accepted normalised text of the kind, in bytes.
size_t screen_limit(ScreenKind kind) noexcept;

// The accepted text (normalised and trimmed, case unchanged), or the reason of the refusal. Text
// that is not valid UTF-8 is refused as Charset before anything else.
using ScreenResult = std::variant<std::string, ScreenReason>;
ScreenResult screen_memory_text(std::string_view text, ScreenKind kind);
// The accepted text, or none whatever the reason of the refusal.
std::optional<std::string> screened_text(std::string_view text, ScreenKind kind);

// A hard refusal of an optional tag; what() is the reason's name.
class MemoryScreenError : public std::runtime_error {
 public:
  explicit MemoryScreenError(ScreenReason reason)
      : std::runtime_error(std::string(screen_reason_name(reason))), reason_(reason) {}
  ScreenReason reason() const noexcept { return reason_; }

 private:
  ScreenReason reason_;
};

// Lower-cases the ASCII letters of `text`, then screens it: the accepted text, none for a soft
// refusal (the tag is dropped), MemoryScreenError for a hard one.
std::optional<std::string> screen_tag(std::string_view text, ScreenKind kind);

// The text in Unicode normalisation form NFKC; `text` must be valid UTF-8.
std::string nfkc_normalize(std::string_view text);
// Whether the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t c) noexcept;

}  // namespace norva::memory
