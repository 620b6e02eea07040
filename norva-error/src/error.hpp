// The one base of every error the system throws.
//
// Each subsystem has its own error type (the kit error, the SQLite error, the JSON read error,
// ...) that derives from norva::Error, carries that subsystem's own `kind()` enumeration, and
// gives its display text through what(). An error that wraps another keeps it as its cause, so
// that a question such as "is any cause a SQLite busy error" is answered by walking the chain,
// never by parsing a message.
//
// Pattern for a subsystem error type:
//
//   enum class StoreErrorKind { NotFound, Corrupt };
//   class StoreError : public norva::Error {
//    public:
//     StoreError(StoreErrorKind kind, std::string display, std::exception_ptr cause = nullptr)
//         : Error(std::move(display), std::move(cause)), kind_(kind) {}
//     StoreErrorKind kind() const noexcept { return kind_; }
//     std::string_view domain() const noexcept override { return "store"; }
//     int kind_code() const noexcept override { return static_cast<int>(kind_); }
//    private:
//     StoreErrorKind kind_;
//   };
//
// Wrapping keeps the lower error with its dynamic type; capture it inside the handler:
//
//   try { store.open(); }
//   catch (...) { throw StoreError(StoreErrorKind::Corrupt, "cannot open",
//   std::current_exception()); }
//
// and look through the chain with find_in_chain<SqliteError>(e) or any_in_chain(e, pred).
// Errors are immutable once thrown; any thread may read them.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

class Error : public std::runtime_error {
 public:
  // A NUL character in `display` (a text quoted from outside input may hold one) is shown as
  // "\0", so that what() is never cut short at it.
  explicit Error(const std::string& display, std::exception_ptr cause = nullptr)
      : std::runtime_error(escape_nul(display)),
        message_(std::runtime_error::what()),
        cause_(std::move(cause)) {}

  // The whole display text, the same as what().
  const std::string& message() const noexcept { return message_; }

  // The error this one wraps, or null.
  const std::exception_ptr& cause() const noexcept { return cause_; }

  // The error family, such as "sdk", "sqlite" or "json"; for logs and diagnostics.
  virtual std::string_view domain() const noexcept = 0;
  // The family's kind enumeration as an integer; callers that know the family use its typed
  // kind() instead.
  virtual int kind_code() const noexcept = 0;
  // The diagnostic form (debug_form.hpp), compact or pretty; for logs and diagnosis, never shown
  // to users. An error type with variants of its own writes them; any other is
  // `{domain} { kind: {kind_code}, message: "{text}" }`. Shows nothing the display text leaves
  // out.
  virtual std::string debug_text(bool pretty = false) const;

 private:
  static std::string escape_nul(const std::string& text);

  std::string message_;
  std::exception_ptr cause_;
};

// The display text of an exception: the whole message() of a norva::Error, what() otherwise.
std::string exception_text(const std::exception& e);

// What a boundary (the router, each Node-API entry, each pool task) reports for the exception
// being handled when it is not one the boundary maps itself: the system's own errors by their
// whole display text; anything else is a fault of the program, reported as
// "internal error: {what()}" or "internal error: unknown exception".
std::string current_exception_text();

// The next error down the chain of `e`: the cause of a norva::Error, or the nested exception of
// a std::nested_exception (for an Error thrown with std::throw_with_nested, its own cause when it
// has one, else the nested exception). Null at the end of the chain or when the cause is not a
// std::exception. The returned object lives as long as `e`.
const std::exception* next_cause(const std::exception& e) noexcept;

// Visits `e` and then each cause, outermost first, until `pred` returns true.
bool any_in_chain(const std::exception& e, const std::function<bool(const std::exception&)>& pred);

// The first error of type E in the chain of `e` (`e` itself included), or null.
template <class E>
const E* find_in_chain(const std::exception& e) noexcept {
  for (const std::exception* cur = &e; cur != nullptr; cur = next_cause(*cur)) {
    if (auto* hit = dynamic_cast<const E*>(cur)) return hit;
  }
  return nullptr;
}

// Display texts of `e` and of every cause, outermost first, joined by ": ", leaving out each
// cause whose text is already there: a wrapper that quotes its cause's text (a store error
// around SQLite's, a host error around a store's) keeps the cause only for the questions asked
// of the chain, so the text says it once.
std::string chain_text(const std::exception& e);
// The same for the exception `error` holds; "unknown error" for one that is no std::exception.
std::string chain_text(const std::exception_ptr& error);
// The display texts that `first` and the causes below it add to a text that shows `shown`: each
// one that is neither in `shown` nor in a text added before it, outermost first. chain_text
// joins them after the error's own text; other displays (a traceback's "Caused by" lines) use
// them alike.
std::vector<std::string> added_cause_texts(std::string shown, const std::exception* first);

// The longest prefix of UTF-8 `text` of at most `limit` bytes that splits no character.
std::string_view utf8_prefix(std::string_view text, size_t limit) noexcept;

// A text that an error or an output carries, bounded: `text` when it has at most `limit` bytes,
// else its utf8_prefix of `limit` bytes followed by " [… N more bytes cut]". `cut` bytes cut
// earlier (by a caller that never held them) are added to N.
std::string cut_text(std::string_view text, size_t limit, size_t cut = 0);
// The note cut_text ends with: " [… N more bytes cut]".
std::string cut_note(size_t cut);

// A base for the common case of an error type whose kind is an enumeration: it keeps the kind
// and answers kind() and kind_code(); the derived type adds its constructors (or named
// factories) and domain().
//
//   class StoreError : public norva::KindedError<StoreErrorKind> {
//    public:
//     StoreError(StoreErrorKind kind, std::string display, std::exception_ptr cause = nullptr)
//         : KindedError(kind, display, std::move(cause)) {}
//     std::string_view domain() const noexcept override { return "store"; }
//   };
template <class Kind>
class KindedError : public Error {
 public:
  Kind kind() const noexcept { return kind_; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 protected:
  KindedError(Kind kind, const std::string& display, std::exception_ptr cause = nullptr)
      : Error(display, std::move(cause)), kind_(kind) {}

 private:
  Kind kind_;
};

}  // namespace norva
