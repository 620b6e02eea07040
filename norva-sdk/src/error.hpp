// The kit error, SdkError: the one error every kit facade operation throws.
//
// How errors work in this system (every subsystem follows the same pattern):
//
// 1. Failures are C++ exceptions deriving from norva::Error (norva-error/src/error.hpp). Each
//    subsystem has its own type with its own `kind()` enumeration; what() is the display text,
//    worded exactly as the system words it, and is computed once when the error is made.
// 2. An error that wraps a lower one keeps it as its cause (a std::exception_ptr taken with
//    std::current_exception() inside the catch), never as flattened text. The display text of
//    the wrapper is its prefix followed by the cause's display text, so a nested failure reads
//    "notebook lifecycle error: notebook store error: ..." while the chain still holds every
//    typed error. Questions about the failure walk the chain (norva::find_in_chain,
//    norva::sqlite::is_busy_or_locked); nothing parses a message.
// 3. A kit facade operation turns whatever it meets into an SdkError of the variant that names
//    the failing area:
//
//      try {
//        index.register_notebook(id);
//      } catch (const NotebookIndexError&) {
//        throw SdkError::wrap(SdkErrorKind::NotebookIndex, std::current_exception());
//      }
//
//    Variants that carry fields are made with SdkError::with_fields by a factory of the
//    component that owns them (notebooks::notebook_already_open, ...); the kit's own payloads
//    have their factories here (SdkError::contract, SdkError::vault); variants that carry a
//    ready message use SdkError::with_text, variants without payload SdkError::plain.
// 4. At the JavaScript boundary the display text goes to standard error and logs, and the
//    user-facing text (friendly_sdk_error_message) becomes the rejection message. A SQLite busy
//    or locked error anywhere in the cause chain, however deep, gives the user the "already
//    open" sentence, as long as every error on the way keeps its cause.
//
// Errors are immutable once made; any thread may read them, and they may be copied or moved to
// another thread (a failed task hands its error to the caller that awaits it).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::sdk {

// The variants of the kit error. The values are fixed: they are the tags the facade reply
// carries (the reply continues the numbering at 48).
enum class SdkErrorKind : uint8_t {
  Io = 0,                      // wraps an operating-system I/O error
  NotebookLifecycle = 1,       // wraps a NotebookLifecycleError
  NotebookIndex = 2,           // wraps a NotebookIndexError
  Catalog = 3,                 // wraps a CatalogStoreError
  Context = 4,                 // wraps a ContextStoreError
  RuntimeState = 5,            // wraps a RuntimeStateError
  HqSync = 6,                  // wraps an HqSyncError
  Support = 7,                 // wraps the support error; shown without prefix
  Processing = 8,              // wraps a ProcessingError
  ProcessingStore = 9,         // wraps a ProcessingStoreError
  ScanFolders = 10,            // wraps the folder classifier error
  Store = 11,                  // wraps a NotebookDbError
  Inference = 12,              // wraps an InferenceError
  Contract = 13,               // an ErrorEnvelope
  Json = 14,                   // wraps a json::Error
  Utf8 = 15,                   // wraps a failed conversion of non-UTF-8 bytes
  Keychain = 16,               // wraps an error of the OS keychain interface
  KeychainUnavailable = 17,    // text
  Vault = 18,                  // wraps a VaultError
  VaultRequired = 19,          // no payload
  CatalogDisabled = 20,        // no payload
  ContextStoreDisabled = 21,   // no payload
  RuntimeStateDisabled = 22,   // no payload
  NotebookIndexDisabled = 23,  // no payload
  PoisonedLock = 24,           // text
  WorkflowNotFound = 25,       // text: the workflow named by the caller
  RecipeNotFound = 26,         // text: the recipe named by the caller
  WorkflowRun = 27,            // text
  NotebookNotFound = 28,       // text: the notebook reference
  AmbiguousNotebook = 29,      // query and candidates
  NotebookAlreadyOpen = 30,    // notebook id
  NotebookNotWritable = 31,    // notebook id, path; wraps the NotebookDbError
  FeatureNotebook = 32,        // text (32 to 45: a message written by the producer)
  Automation = 33,
  UserAssistant = 34,
  ImportZone = 35,
  Companion = 36,
  Lending = 37,
  Sealed = 38,
  SessionBusy = 39,
  Plugin = 40,
  Feedback = 41,
  Memory = 42,
  ChatRetention = 43,
  NotebookScope = 44,
  ConnectedSystems = 45,
  InferenceProviderRefused = 46,  // the provider's identifier
  NotebookTokenCeiling = 47,      // notebook id, dimension, used and ceiling tokens
};

inline constexpr int kSdkErrorKindCount = 48;

// The variant name, as the diagnostic form prints it ("NotebookLifecycle").
std::string_view sdk_error_kind_name(SdkErrorKind kind) noexcept;

// The contract payload of the kit error, and the failure of the status parsers.
struct ErrorEnvelope {
  std::string code;
  std::string message;
  bool operator==(const ErrorEnvelope&) const = default;
};

// What the user-facing text of a vault failure depends on: the kind of the wrapped VaultError,
// told apart only for the three kinds that get a sentence of their own.
enum class VaultFailure : uint8_t { TpmUnavailable, Locked, KeyLost, Other };

// A field of a kit error variant that carries fields (AmbiguousNotebook, NotebookAlreadyOpen,
// NotebookNotWritable, InferenceProviderRefused, NotebookTokenCeiling). The component that raises
// the variant names and fills them; the variant's display template takes their values in order
// (a text as it is, a number in decimal, a list of texts joined with ", "), and the diagnostic
// form shows them by name (texts quoted). A variant whose payload is one identifier has a single
// field without a name, shown bare in parentheses.
struct ErrorField {
  using Value = std::variant<std::string, uint64_t, std::vector<std::string>>;
  std::string name;
  Value value;
};
using ErrorFields = std::vector<ErrorField>;

struct VaultInfo {
  VaultFailure failure = VaultFailure::Other;
  std::string detail;  // the text a TpmUnavailable vault error carries; empty otherwise
};

class SdkError : public norva::KindedError<SdkErrorKind> {
 public:
  using Payload = std::variant<std::monostate, std::string, ErrorEnvelope, ErrorFields, VaultInfo>;

  // A variant that wraps a lower error: Io, NotebookLifecycle, NotebookIndex, Catalog, Context,
  // RuntimeState, HqSync, Support, Processing, ProcessingStore, ScanFolders, Store, Inference,
  // Json, Utf8, Keychain. `cause` is usually std::current_exception() inside a catch.
  // Throws std::invalid_argument for any other kind (a programming error).
  static SdkError wrap(SdkErrorKind kind, std::exception_ptr cause);
  // A variant that carries one text: KeychainUnavailable, PoisonedLock, WorkflowNotFound,
  // RecipeNotFound, WorkflowRun, NotebookNotFound, and FeatureNotebook to ConnectedSystems.
  static SdkError with_text(SdkErrorKind kind, std::string text);
  // A variant without payload: VaultRequired and the four "disabled" variants.
  static SdkError plain(SdkErrorKind kind);

  // A variant that carries fields (see ErrorField), raised by the component that owns it:
  // AmbiguousNotebook {query, candidates}, NotebookAlreadyOpen {notebook_id},
  // NotebookNotWritable {notebook_id, path} with its cause, InferenceProviderRefused (the
  // provider's identifier), NotebookTokenCeiling {notebook_id, dimension, used_tokens,
  // ceiling_tokens}.
  static SdkError with_fields(SdkErrorKind kind, ErrorFields fields,
                              std::exception_ptr cause = nullptr);

  static SdkError contract(ErrorEnvelope envelope);
  static SdkError vault(std::exception_ptr cause, VaultFailure failure = VaultFailure::Other,
                        std::string detail = {});

  std::string_view domain() const noexcept override { return "sdk"; }

  // The one-byte tag (the kind's value).
  uint8_t tag() const noexcept { return static_cast<uint8_t>(kind()); }

  const Payload& payload() const noexcept { return payload_; }
  // The text of a text-carrying variant; for a variant with fields, its first field when that
  // is a text (for NotebookAlreadyOpen the notebook id); empty for the others.
  std::string_view text() const noexcept;
  // The envelope of a Contract error, or null.
  const ErrorEnvelope* envelope() const noexcept { return std::get_if<ErrorEnvelope>(&payload_); }

 private:
  SdkError(SdkErrorKind kind, Payload payload, std::exception_ptr cause);

  Payload payload_;
};

// The user-facing text: a fixed sentence for the keychain, vault and token-ceiling variants, the
// "already open" sentence when any error of the cause chain is a SQLite busy or locked error,
// otherwise the display text. Never fails; never empty for an error whose display is not empty.
std::string friendly_sdk_error_message(const SdkError& error);

// The diagnostic form: the variant name, then its payload in parentheses or its fields in
// braces. For diagnosis only; never shown to users.
std::string debug_sdk_error(const SdkError& error);

// The display text of a cause: what() of a std::exception, "unknown error" for anything else,
// empty for a null pointer.
std::string cause_display(const std::exception_ptr& cause);

}  // namespace norva::sdk
