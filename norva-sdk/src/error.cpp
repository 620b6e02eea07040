/*
 * Builds kit errors and renders them in three forms: the display text behind what(), a friendly
 * text for users, and a diagnostic form that shows the structure. One table gives each kind its
 * name, payload shape and display template. The factories check a kind against its shape before
 * constructing, and the renderers rely on that when they take the payload apart. Wrapped causes
 * are read by rethrowing them, and a kit error inside another is rendered by the same functions,
 * so chains unfold level by level.
 */
#include "norva-sdk/src/error.hpp"

#include <fmt/args.h>
#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "norva-json/src/text.hpp"
#include "norva-sqlite/src/error.hpp"

namespace norva::sdk {

namespace {

// How a variant's payload is made and shown.
enum class Shape : uint8_t {
  Wrapped,         // a lower error; the template's {} takes its display text
  Text,            // one text; the template's {} takes it
  Plain,           // no payload; the template is the whole text
  Fields,          // named fields (with_fields); the template's {} take their values in order
  FieldsAndCause,  // the same, and a wrapped cause the diagnostic form shows after them
  Special,         // its own factory and rendering
};

struct KindInfo {
  // Appears in the diagnostic form and in the message for a wrong payload, not in the display
  // text.
  std::string_view name;
  Shape shape;
  std::string_view display;  // the display template
};

// Indexed by the number of the kind, so the rows must stand in the order of SdkErrorKind. A row
// too few would still compile: the last kind would get an empty name, an empty template and the
// Wrapped shape. The number of {} in a row must match the values its shape supplies.
constexpr std::array<KindInfo, kSdkErrorKindCount> kKinds{{
    {"Io", Shape::Wrapped, "norva-sdk I/O error: {}"},
    {"NotebookLifecycle", Shape::Wrapped, "notebook lifecycle error: {}"},
    {"NotebookIndex", Shape::Wrapped, "notebook index error: {}"},
    {"Catalog", Shape::Wrapped, "catalog error: {}"},
    {"Context", Shape::Wrapped, "context store error: {}"},
    {"RuntimeState", Shape::Wrapped, "runtime state error: {}"},
    {"HqSync", Shape::Wrapped, "HQ sync error: {}"},
    {"Support", Shape::Wrapped, "{}"},
    {"Processing", Shape::Wrapped, "processing error: {}"},
    {"ProcessingStore", Shape::Wrapped, "processing store error: {}"},
    {"ScanFolders", Shape::Wrapped, "scan folders error: {}"},
    {"Store", Shape::Wrapped, "notebook store error: {}"},
    {"Inference", Shape::Wrapped, "inference error: {}"},
    {"Contract", Shape::Special, "contract error {}: {}"},
    {"Json", Shape::Wrapped, "JSON error: {}"},
    {"Utf8", Shape::Wrapped, "UTF-8 error: {}"},
    {"Keychain", Shape::Wrapped, "OS keychain error: {}"},
    {"KeychainUnavailable", Shape::Text, "OS keychain unavailable: {}"},
    {"Vault", Shape::Special, "Norva vault: {}"},
    {"VaultRequired", Shape::Plain, "create the Norva vault before saving connector credentials"},
    {"CatalogDisabled", Shape::Plain, "catalog is disabled"},
    {"ContextStoreDisabled", Shape::Plain, "context store is disabled"},
    {"RuntimeStateDisabled", Shape::Plain, "runtime state is disabled"},
    {"NotebookIndexDisabled", Shape::Plain, "notebook index is disabled"},
    {"PoisonedLock", Shape::Text, "{}"},
    {"WorkflowNotFound", Shape::Text, "workflow \"{}\" not found in catalog"},
    {"RecipeNotFound", Shape::Text, "recipe \"{}\" not found in catalog"},
    {"WorkflowRun", Shape::Text, "workflow run failed: {}"},
    {"NotebookNotFound", Shape::Text, "no notebook matched \"{}\""},
    {"AmbiguousNotebook", Shape::Fields, "notebook reference \"{}\" is ambiguous; candidates: {}"},
    {"NotebookAlreadyOpen", Shape::Fields, "notebook \"{}\" is already open by another process"},
    {"NotebookNotWritable", Shape::FieldsAndCause,
     "notebook \"{}\" cannot be written: {} is read-only. A notebook is a database the app "
     "writes to constantly, so it has to live on a folder this account can write to and that "
     "nothing else manages. A folder synced by OneDrive, Dropbox or similar is the usual cause "
     "\u2014 the sync client marks files read-only, or leaves them online-only. Move the "
     "notebooks folder to local disk under Settings, then copy the existing notebooks across."},
    {"FeatureNotebook", Shape::Text, "{}"},
    {"Automation", Shape::Text, "{}"},
    {"UserAssistant", Shape::Text, "{}"},
    {"ImportZone", Shape::Text, "{}"},
    {"Companion", Shape::Text, "{}"},
    {"Lending", Shape::Text, "{}"},
    {"Sealed", Shape::Text, "{}"},
    {"SessionBusy", Shape::Text, "{}"},
    {"Plugin", Shape::Text, "{}"},
    {"Feedback", Shape::Text, "{}"},
    {"Memory", Shape::Text, "{}"},
    {"ChatRetention", Shape::Text, "{}"},
    {"NotebookScope", Shape::Text, "{}"},
    {"ConnectedSystems", Shape::Text, "{}"},
    {"InferenceProviderRefused", Shape::Fields,
     "the inference policy selects {}, which this host may not call"},
    {"NotebookTokenCeiling", Shape::Fields,
     "notebook \"{}\" reached its permanent token limit ({}: {} of {}); no further model calls "
     "will run for this notebook"},
}};

// Does no range check, so the kind has to be a real enumerator; sdk_error_kind_name is the one
// that accepts any value.
const KindInfo& info(SdkErrorKind kind) { return kKinds[static_cast<size_t>(kind)]; }

// Stops a factory from being used with a kind of another shape, before render would look for a
// payload that is not there. For example, plain(Io) throws "SdkError variant Io does not have this
// payload".
void require_shape(SdkErrorKind kind, Shape shape) {
  if (info(kind).shape != shape) {
    throw std::invalid_argument(
        fmt::format("SdkError variant {} does not have this payload", info(kind).name));
  }
}

// Puts the separator between items only: "a" and "b" give "a, b", one item stands alone, and an
// empty list gives an empty text.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

bool has_fields(Shape shape) { return shape == Shape::Fields || shape == Shape::FieldsAndCause; }

// The display text of a variant, from its payload and cause.
std::string render(SdkErrorKind kind, const SdkError::Payload& payload,
                   const std::exception_ptr& cause) {
  const KindInfo& k = info(kind);
  // The template is picked at run time, so fmt cannot check it while compiling and has to be told
  // so.
  auto tmpl = fmt::runtime(k.display);
  // Contract comes first because its two values come from the envelope. In the switch below it
  // would get one argument for two {}, and fmt would throw.
  if (kind == SdkErrorKind::Contract) {
    const auto& env = std::get<ErrorEnvelope>(payload);
    return fmt::format(tmpl, env.code, env.message);
  }
  if (has_fields(k.shape)) {
    // The number of arguments is known only at run time. Names of fields play no part here, only
    // their order does. Fewer fields than {} make vformat throw, while surplus ones are ignored.
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    for (const ErrorField& field : std::get<ErrorFields>(payload)) {
      if (const auto* text = std::get_if<std::string>(&field.value)) {
        args.push_back(*text);
      } else if (const auto* number = std::get_if<uint64_t>(&field.value)) {
        args.push_back(*number);
      } else {
        // A list fills a single {}: reference "x" with candidates a and b gives: notebook
        // reference "x" is ambiguous; candidates: a, b. The argument store copies strings, so this
        // temporary may go.
        args.push_back(join(std::get<std::vector<std::string>>(field.value), ", "));
      }
    }
    return fmt::vformat(k.display, args);
  }
  switch (k.shape) {
    case Shape::Plain: return std::string(k.display);
    case Shape::Text: return fmt::format(tmpl, std::get<std::string>(payload));
    default:  // the wrapped variants and Vault
      return fmt::format(tmpl, cause_display(cause));
  }
}

}  // namespace

std::string_view sdk_error_kind_name(SdkErrorKind kind) noexcept {
  auto index = static_cast<size_t>(kind);
  // A value outside the table gives an empty name instead of a read past its end.
  return index < kKinds.size() ? kKinds[index].name : std::string_view{};
}

// Rethrowing is the way to look inside an exception_ptr. One level is enough, because the text of
// a kit error already contains that of its cause: a "disk I/O error" wrapped as Store and then as
// Processing reads "processing error: notebook store error: disk I/O error".
std::string cause_display(const std::exception_ptr& cause) {
  if (!cause) return {};
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Something thrown that is not a std::exception has no text to ask for.
    return "unknown error";
  }
}

// The base class is initialised before the members, so render sees the payload whole before it is
// moved into payload_. The text is fixed from here on.
SdkError::SdkError(SdkErrorKind kind, Payload payload, std::exception_ptr cause)
    : KindedError(kind, render(kind, payload, cause), cause), payload_(std::move(payload)) {}

// A null cause is accepted and leaves the template with nothing after its prefix.
SdkError SdkError::wrap(SdkErrorKind kind, std::exception_ptr cause) {
  require_shape(kind, Shape::Wrapped);
  return SdkError(kind, std::monostate{}, std::move(cause));
}

SdkError SdkError::with_text(SdkErrorKind kind, std::string text) {
  require_shape(kind, Shape::Text);
  return SdkError(kind, std::move(text), nullptr);
}

SdkError SdkError::plain(SdkErrorKind kind) {
  require_shape(kind, Shape::Plain);
  return SdkError(kind, std::monostate{}, nullptr);
}

// Either shape with fields will do. When neither fits, the call to require_shape serves to throw
// its usual error. The cause never enters the display text; the diagnostic form shows it for
// FieldsAndCause kinds.
SdkError SdkError::with_fields(SdkErrorKind kind, ErrorFields fields, std::exception_ptr cause) {
  if (!has_fields(info(kind).shape)) require_shape(kind, Shape::Fields);
  return SdkError(kind, std::move(fields), std::move(cause));
}

// The kind is fixed here, as in vault below, so there is no shape to check.
SdkError SdkError::contract(ErrorEnvelope envelope) {
  return SdkError(SdkErrorKind::Contract, std::move(envelope), nullptr);
}

SdkError SdkError::vault(std::exception_ptr cause, VaultFailure failure, std::string detail) {
  return SdkError(SdkErrorKind::Vault, VaultInfo{failure, std::move(detail)}, std::move(cause));
}

// Gives the text payload, or the first field if that is a string, such as the reference of an
// ambiguous notebook. Any other payload gives an empty view. The view points into the error and
// must not outlive it.
std::string_view SdkError::text() const noexcept {
  if (auto* s = std::get_if<std::string>(&payload_)) return *s;
  if (auto* fields = std::get_if<ErrorFields>(&payload_); fields != nullptr && !fields->empty()) {
    if (auto* s = std::get_if<std::string>(&fields->front().value)) return *s;
  }
  return {};
}

// Kinds with a wording of their own are settled in the switch. The rest are tested for a busy or
// locked database, and what remains shows its ordinary display text.
std::string friendly_sdk_error_message(const SdkError& error) {
  constexpr std::string_view kKeychainStore = "login keychain";
  switch (error.kind()) {
    case SdkErrorKind::Keychain:
    case SdkErrorKind::KeychainUnavailable:
      // The cause is left out on purpose of this text; what() still carries it.
      return "The secure credential store could not be accessed. Check that your OS keychain is "
             "unlocked and try again.";
    case SdkErrorKind::Vault: {
      const auto& vault = std::get<VaultInfo>(error.payload());
      switch (vault.failure) {
        case VaultFailure::TpmUnavailable:
          return fmt::format(
              "This computer has no usable {}, so the Norva vault cannot be created here. {}",
              kKeychainStore, vault.detail);
        case VaultFailure::Locked:
          return "The TPM is temporarily locked after repeated failed attempts and will recover "
                 "on its own. Try again later.";
        case VaultFailure::KeyLost:
          return fmt::format(
              "The Norva vault can no longer be opened: the key that protected it is gone (the {} "
              "was reset, or this is a different computer or {}). Delete the vault and create it "
              "again, then re-enter your connector credentials.",
              kKeychainStore, "macOS user");
        // This leaves only the inner switch, so control goes on to the general refusal below,
        // which quotes the cause.
        case VaultFailure::Other: break;
      }
      return fmt::format("The Norva vault refused the request: {}", cause_display(error.cause()));
    }
    case SdkErrorKind::VaultRequired:
      return "Create the Norva vault first. Connector credentials are stored only in the vault.";
    case SdkErrorKind::NotebookAlreadyOpen:
    // Returning here keeps the busy test further down from replacing these more exact messages
    // with its general one.
    case SdkErrorKind::NotebookNotWritable: return error.what();
    case SdkErrorKind::NotebookTokenCeiling:
      // Leaves out the token figures, which remain in what().
      return "This notebook has reached its permanent processing limit and cannot run any "
             "further AI analysis. This is a cost limit, not a processing error. Start a new "
             "notebook to continue.";
    default: break;
  }
  // Comes after the switch, so a kind that has its own wording is never reported as open
  // elsewhere.
  if (norva::sqlite::is_busy_or_locked(error)) {
    return "This item is already open in another window or process. Close it there and try "
           "again.";
  }
  return error.what();
}

namespace {

std::string debug_str(std::string_view s) { return norva::json::debug_quoted(s); }

// A field's value in the diagnostic form: a text quoted, a number in decimal, a list bracketed.
std::string debug_value(const ErrorField& field) {
  if (const auto* text = std::get_if<std::string>(&field.value)) return debug_str(*text);
  if (const auto* number = std::get_if<uint64_t>(&field.value)) return std::to_string(*number);
  std::vector<std::string> items;
  // Each item is quoted by itself before joining, so a comma inside an item cannot be taken for a
  // separator: a and b give ["a", "b"].
  for (const auto& item : std::get<std::vector<std::string>>(field.value)) {
    items.push_back(debug_str(item));
  }
  return "[" + join(items, ", ") + "]";
}

// The diagnostic form of a wrapped error: a kit error in its own form; another error of the
// system in its own (a store error by its variant, others by their family, kind and text);
// anything else by its text.
std::string debug_cause(const std::exception_ptr& cause) {
  // Written without quotes, which tells an absent cause from one whose text is "None".
  if (!cause) return "None";
  try {
    // Handlers are tried in order, so the specific types must stand before std::exception, or the
    // structure of a kit error would shrink to its quoted text. For a kit error this calls
    // debug_sdk_error, which comes back here for the next cause, until an error of another type or
    // a null cause ends the chain.
    std::rethrow_exception(cause);
  } catch (const SdkError& e) {
    return debug_sdk_error(e);
  } catch (const norva::Error& e) {
    return e.debug_text();
  } catch (const std::exception& e) {
    return debug_str(e.what());
  } catch (...) {
    return "unknown";
  }
}

}  // namespace

// Shows variant names and payloads instead of sentences. A runtime error "disk I/O error" wrapped
// as Store and then as Processing gives Processing(Store("disk I/O error")).
std::string debug_sdk_error(const SdkError& error) {
  std::string_view name = sdk_error_kind_name(error.kind());
  const auto& payload = error.payload();
  if (error.kind() == SdkErrorKind::Contract) {
    const auto& env = std::get<ErrorEnvelope>(payload);
    // Doubled braces in a format string print as single ones.
    return fmt::format("{}(ErrorEnvelope {{ code: {}, message: {} }})", name, debug_str(env.code),
                       debug_str(env.message));
  }
  const Shape shape = info(error.kind()).shape;
  if (has_fields(shape)) {
    const auto& fields = std::get<ErrorFields>(payload);
    // A single field without a name is shown as a bare identifier in parentheses, with no quotes.
    // If its value is not a string, the parentheses stay empty.
    if (fields.size() == 1 && fields.front().name.empty()) {
      const auto* identifier = std::get_if<std::string>(&fields.front().value);
      return fmt::format("{}({})", name, identifier != nullptr ? *identifier : "");
    }
    std::vector<std::string> items;
    // Named fields appear in the order they were given, so a field called notebook holding "x"
    // gives NotebookAlreadyOpen { notebook: "x" }.
    for (const ErrorField& field : fields) items.push_back(field.name + ": " + debug_value(field));
    // Stands after the fields, and reads "cause: None" when nothing was wrapped.
    if (shape == Shape::FieldsAndCause) items.push_back("cause: " + debug_cause(error.cause()));
    return fmt::format("{} {{ {} }}", name, join(items, ", "));
  }
  // Vault falls to the default like the wrapped kinds, so its failure kind and detail do not
  // appear here, only its cause.
  switch (shape) {
    case Shape::Plain: return std::string(name);
    case Shape::Text: return fmt::format("{}({})", name, debug_str(error.text()));
    default:  // the wrapped variants and Vault
      return fmt::format("{}({})", name, debug_cause(error.cause()));
  }
}

}  // namespace norva::sdk
