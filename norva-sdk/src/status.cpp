/*
 * Converts the kit's small enumerations to and from their stored text. Five of them share one
 * constexpr table template in which a name's position is the enumerator's numeric value, so
 * parsing is a linear search and naming is an index lookup. The names in a table must therefore
 * follow the enumerator order in the header. The provider enumeration has no table here: both
 * directions go to the inference subsystem, and only the error for an unknown name is built in
 * this file.
 */
#include "norva-sdk/src/status.hpp"

#include <array>
#include <string>

#include "norva-sdk/src/error.hpp"

namespace norva::sdk {

namespace {

// The stored names of one enumeration, in value order, with its contract texts.
template <class E, size_t N>
struct EnumTexts {
  // Too few names for N would still compile and leave empty views at the end, and parse would then
  // accept empty text as one of those values.
  std::array<std::string_view, N> names;
  std::string_view code;
  std::string_view message_prefix;  // the message is this followed by the rejected text

  E parse(std::string_view text) const {
    for (size_t i = 0; i < N; ++i) {
      // std::string_view compares the length first, then the bytes.
      if (names[i] == text) return static_cast<E>(i);
    }
    std::string message(message_prefix);
    message += text;
    throw SdkError::contract(ErrorEnvelope{std::string(code), std::move(message)});
  }

  std::string_view name(E value) const noexcept {
    // The range check keeps a cast from an unknown number inside the array: package status 6 fails
    // 6 < 6 and gives an empty view. Views that are found point at string literals, so callers may
    // keep them.
    auto index = static_cast<size_t>(value);
    return index < N ? names[index] : std::string_view{};
  }
};

constexpr EnumTexts<PackageStatus, 6> kPackageStatus{
    {"staging", "analyzing", "analyzed", "processing", "completed", "error"},
    "types.invalidPackageStatus",
    "invalid package status: "};
constexpr EnumTexts<ProcessingStatus, 4> kProcessingStatus{
    {"pending", "processing", "ready", "error"},
    "types.invalidProcessingStatus",
    "invalid processing status: "};
constexpr EnumTexts<WorkflowRunStatus, 6> kWorkflowRunStatus{
    {"pending", "running", "paused", "completed", "error", "cancelled"},
    "types.invalidWorkflowRunStatus",
    "invalid workflow run status: "};
constexpr EnumTexts<ArtifactProvenance, 4> kArtifactProvenance{
    {"source", "derived", "authored", "system"},
    "types.invalidArtifactProvenance",
    "invalid artifact provenance: "};
constexpr EnumTexts<WorkflowMessageRole, 4> kWorkflowMessageRole{
    {"user", "assistant", "tool_use", "tool_result"},
    "types.invalidWorkflowMessageRole",
    "invalid workflow message role: "};

}  // namespace

PackageStatus parse_package_status(std::string_view text) { return kPackageStatus.parse(text); }
ProcessingStatus parse_processing_status(std::string_view text) {
  return kProcessingStatus.parse(text);
}
WorkflowRunStatus parse_workflow_run_status(std::string_view text) {
  return kWorkflowRunStatus.parse(text);
}
ArtifactProvenance parse_artifact_provenance(std::string_view text) {
  return kArtifactProvenance.parse(text);
}
InferenceProvider parse_inference_provider(std::string_view text) {
  // An unknown name comes back as an empty result, which is turned into the same contract error
  // that the tables throw.
  if (auto provider = inference::provider_from_name(text)) return *provider;
  throw SdkError::contract(ErrorEnvelope{"types.invalidInferenceProvider",
                                         "unsupported inference provider: " + std::string(text)});
}
WorkflowMessageRole parse_workflow_message_role(std::string_view text) {
  return kWorkflowMessageRole.parse(text);
}

std::string_view to_text(PackageStatus value) noexcept { return kPackageStatus.name(value); }
std::string_view to_text(ProcessingStatus value) noexcept { return kProcessingStatus.name(value); }
std::string_view to_text(WorkflowRunStatus value) noexcept {
  return kWorkflowRunStatus.name(value);
}
std::string_view to_text(ArtifactProvenance value) noexcept {
  return kArtifactProvenance.name(value);
}
std::string_view to_text(InferenceProvider value) noexcept {
  return inference::provider_name(value);
}
std::string_view to_text(WorkflowMessageRole value) noexcept {
  return kWorkflowMessageRole.name(value);
}

}  // namespace norva::sdk
