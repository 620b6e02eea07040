// Sealed values of notebooks: a named secret text that a notebook keeps only sealed, as an
// artifact, and the record every opening of it leaves.
//
// Artifacts (content type "application/json"):
//   "sealed-value": {"schemaVersion":1,"name","sealed","meta"}, meta pair sealedName = name.
//     A notebook may hold several for one name; the newest counts.
//   "sealed-read":  {"schemaVersion":1,"name","by","at"}, meta pairs sealedName and by; `at` is
//     the UTC time with milliseconds and "Z".
// The sealing context of a value is the notebook's id, U+001F and the name (sealed_key).
//
// Names: 1 to 64 ASCII letters, digits, '-', '_' or '.'. Names that begin "lending." belong to
// the engine itself (the lending service keeps the applicant's number there): a host may neither
// keep nor reveal them.
//
// SealedValues serves the three `sealed` methods. It reaches a notebook only through the small
// SealedNotebook interface, opened per call by a NotebookOpener, and seals through a
// ValueSealer. Every failure is a kit error: a SealedValueError (or another error that is not a
// kit error) reaches the caller as the Sealed kit error with its text. Plain values are never
// logged and never kept except in the reply of a reveal.
//
// Threads: any thread; calls block on the notebook file and the vault.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-credentials-service/src/records.hpp"
#include "norva-credentials-service/src/value_sealer.hpp"
#include "norva-json/src/value.hpp"

namespace norva::platform {
class Env;
}
namespace norva::sdk {
class SdkError;
}

namespace norva::credentials_service {

inline constexpr size_t kSealedNameMaxLength = 64;
inline constexpr std::string_view kSealedValueKind = "sealed-value";
inline constexpr std::string_view kSealedReadKind = "sealed-read";
inline constexpr std::string_view kEngineNamePrefix = "lending.";

// One artifact of a notebook, as the sealed values see it.
struct NotebookArtifact {
  std::string id;
  std::string kind;
};

struct ArtifactMetaPair {
  std::string key;
  std::string value;
};

// What sealed values need of an open notebook. Implementations throw what their storage throws.
class SealedNotebook {
 public:
  virtual ~SealedNotebook() = default;
  virtual const std::string& id() const = 0;
  // The artifacts of `kind`, oldest first.
  virtual std::vector<NotebookArtifact> find_artifacts(std::string_view kind) = 0;
  // The artifact's content as text; none when it has none.
  virtual std::optional<std::string> read_artifact_text(const NotebookArtifact& artifact) = 0;
  // Adds a new artifact with its content and meta pairs, all or nothing.
  virtual void save_artifact(std::string_view kind, std::string_view content_type,
                             std::string_view content, std::span<const ArtifactMetaPair> meta) = 0;
  // Deletes the artifact with its content and meta pairs; an artifact that is gone is no error.
  virtual void delete_artifact(const NotebookArtifact& artifact) = 0;
};

// Opens the notebook a caller names (an id or a name). Throws a kit error when the reference
// does not resolve, or a BlockingTaskError when the task that resolves it failed.
using NotebookOpener = std::function<std::unique_ptr<SealedNotebook>(std::string_view reference)>;

// ---- the rules of sealed values --------------------------------------------------------------

// SealedValueError BadName unless the name follows the name rule.
void check_sealed_name(std::string_view name);
// check_sealed_name, then EngineName for a name that begins "lending.".
void check_host_sealed_name(std::string_view name);
// The sealing context: notebook id, U+001F, name.
std::string sealed_key(std::string_view notebook_id, std::string_view name);
// Seals `plain` for the notebook and name; a sealer failure is NotSealed with its text.
std::string seal_with_sealer(const SealedNotebook& notebook, std::string_view name,
                             std::string_view plain, ValueSealer& sealer);
// Adds the "sealed-value" artifact; a failure of the save is NotKept.
void seal_value(SealedNotebook& notebook, std::string_view name, std::string_view sealed,
                const json::Value& meta);

struct SealedValue {
  std::string sealed;
  json::Value meta;  // null when the artifact has none
};
// Deletes every kept value of `name` whose meta holds the text `value` under `key`, so that a
// value kept for a request that was then not recorded does not outlive it. Answers how many
// went; a kept value that does not read is left alone.
size_t forget_sealed_values(SealedNotebook& notebook, std::string_view name, std::string_view key,
                            std::string_view value);
// The newest kept value of the name, or none. A newer artifact that is not JSON, or whose
// "sealed" is not a string, fails with ValueUnreadable even when an older one reads.
std::optional<SealedValue> read_sealed_value(SealedNotebook& notebook, std::string_view name);

// The Sealed kit error with the error's text.
sdk::SdkError sealed_error(const std::exception& error);

// ---- the `sealed` methods ---------------------------------------------------------------------

class SealedValues {
 public:
  SealedValues(ValueSealer& sealer, NotebookOpener opener, platform::Env& env);

  // sealed.keep: seals and keeps the value (a further artifact when the name is kept already).
  void keep(const KeepParams& params);
  // sealed.reads: the openings recorded in the notebook (of one value when a name is given),
  // oldest first.
  std::vector<SealedRead> reads(const ReadsParams& params);
  // sealed.reveal: opens the value for `by` and records the opening before answering.
  std::string reveal(const RevealParams& params);

 private:
  std::unique_ptr<SealedNotebook> open_notebook(std::string_view reference);

  ValueSealer& sealer_;
  NotebookOpener opener_;
  platform::Env& env_;
};

}  // namespace norva::credentials_service
