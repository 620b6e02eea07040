/*
 * Translates the notebook enumerations to and from their stored texts through one constexpr table
 * for each. A table lists the names in enumerator order, so the enumerator's number is the index
 * in both directions: parse searches the names and casts the index, name looks the index up. The
 * public functions merely choose the table. The enum_desc functions spell the names out a second
 * time, so a new or moved enumerator must be changed in the enum, its table and its descriptor,
 * where it has one, together.
 */
#include "norva-notebooks/src/status.hpp"

#include <array>
#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::sdk {

namespace {

// The stored names of one enumeration, in value order, with its contract texts, and a second
// accepted spelling of some of them (empty where there is none).
template <class E, size_t N>
struct EnumTexts {
  // Slot i belongs to the enumerator of value i, which works because the enums count from 0
  // without gaps. Too many names do not compile, but too few do: the slots left over are empty,
  // and an empty text would then parse as one of them.
  std::array<std::string_view, N> names;
  std::string_view code;
  std::string_view message_prefix;  // the message is this followed by the rejected text
  std::array<std::string_view, N> also = {};

  // The first match wins. The emptiness test on `also` is needed because tables without second
  // spellings leave it all empty: without the test an empty text would match slot 0 and parse as
  // the first enumerator instead of being rejected.
  E parse(std::string_view text) const {
    for (size_t i = 0; i < N; ++i) {
      // std::string_view compares the length first, then the bytes.
      if (names[i] == text || (!also[i].empty() && also[i] == text)) return static_cast<E>(i);
    }
    std::string message(message_prefix);
    message += text;
    throw SdkError::contract(ErrorEnvelope{std::string(code), std::move(message)});
  }

  // A number outside the enumeration, such as one cast from a bad integer, gives an empty view
  // instead of reading past the array.
  std::string_view name(E value) const noexcept {
    auto index = static_cast<size_t>(value);
    return index < N ? names[index] : std::string_view{};
  }
};

constexpr EnumTexts<PackageStatus, 6> kPackageStatus{
    {"staging", "analyzing", "analyzed", "processing", "completed", "error"},
    "types.invalidPackageStatus",
    "invalid package status: "};
// Equal texts have different numbers in different tables: "processing" is index 1 here but 3 among
// the package statuses, so the choice of parser decides the value.
constexpr EnumTexts<ProcessingStatus, 4> kProcessingStatus{
    {"pending", "processing", "ready", "error"},
    "types.invalidProcessingStatus",
    "invalid processing status: "};
constexpr EnumTexts<ArtifactProvenance, 4> kArtifactProvenance{
    {"source", "derived", "authored", "system"},
    "types.invalidArtifactProvenance",
    "invalid artifact provenance: "};
constexpr EnumTexts<WorkflowRunStatus, 6> kWorkflowRunStatus{
    {"pending", "running", "paused", "completed", "error", "cancelled"},
    "types.invalidWorkflowRunStatus",
    "invalid workflow run status: "};
// Run messages are stored with the hyphen forms of their JSON records; the underscore forms
// are read too.
constexpr EnumTexts<WorkflowMessageRole, 4> kWorkflowMessageRole{
    {"user", "assistant", "tool_use", "tool_result"},
    "types.invalidWorkflowMessageRole",
    "invalid workflow message role: ",
    {"", "", "tool-use", "tool-result"}};

}  // namespace

PackageStatus parse_package_status(std::string_view text) { return kPackageStatus.parse(text); }
ProcessingStatus parse_processing_status(std::string_view text) {
  return kProcessingStatus.parse(text);
}
ArtifactProvenance parse_artifact_provenance(std::string_view text) {
  return kArtifactProvenance.parse(text);
}
WorkflowRunStatus parse_workflow_run_status(std::string_view text) {
  return kWorkflowRunStatus.parse(text);
}
WorkflowMessageRole parse_workflow_message_role(std::string_view text) {
  return kWorkflowMessageRole.parse(text);
}

std::string_view to_text(PackageStatus value) noexcept { return kPackageStatus.name(value); }
std::string_view to_text(ProcessingStatus value) noexcept { return kProcessingStatus.name(value); }
std::string_view to_text(ArtifactProvenance value) noexcept {
  return kArtifactProvenance.name(value);
}
std::string_view to_text(WorkflowRunStatus value) noexcept {
  return kWorkflowRunStatus.name(value);
}
// Gives the underscore form whichever spelling was parsed: "tool-use" matches slot 2 through
// `also`, becomes ToolUse and comes back as "tool_use".
std::string_view to_text(WorkflowMessageRole value) noexcept {
  return kWorkflowMessageRole.name(value);
}

// The descriptor is built on the first call and shared afterwards; the language guards that
// initialisation against concurrent first callers. The argument only selects the overload.
const json::EnumDesc& enum_desc(const PackageStatus*) {
  static const norva::NoDestructor<json::EnumDesc> d(json::enumeration(
      "PackageStatus", {"staging", "analyzing", "analyzed", "processing", "completed", "error"}));
  return *d;
}
const json::EnumDesc& enum_desc(const ProcessingStatus*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("ProcessingStatus", {"pending", "processing", "ready", "error"}));
  return *d;
}
const json::EnumDesc& enum_desc(const ArtifactProvenance*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("ArtifactProvenance", {"source", "derived", "authored", "system"}));
  return *d;
}

const json::EnumDesc& enum_desc(const WorkflowRunStatus*) {
  static const norva::NoDestructor<json::EnumDesc> d(json::enumeration(
      "WorkflowRunStatus", {"pending", "running", "paused", "completed", "error", "cancelled"}));
  return *d;
}

}  // namespace norva::sdk
