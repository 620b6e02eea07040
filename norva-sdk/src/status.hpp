// The small enumerations of the kit that stores and settings keep as text.
//
// Each parser matches the text byte for byte against the enumeration's names (case-sensitive,
// nothing trimmed, no aliases) and throws the kit error Contract when nothing matches, with the
// envelope code "types.invalid<Name>" and the enumeration's message around the rejected text
// ("invalid package status: Completed"). to_text gives the stored name back. The parsers keep
// no state; any thread may call them.
#pragma once

#include <cstdint>
#include <string_view>

#include "norva-inference/src/provider_id.hpp"

namespace norva::sdk {

// A notebook's status.
enum class PackageStatus : uint8_t { Staging, Analyzing, Analyzed, Processing, Completed, Error };
// A staged file's processing status.
enum class ProcessingStatus : uint8_t { Pending, Processing, Ready, Error };
enum class WorkflowRunStatus : uint8_t { Pending, Running, Paused, Completed, Error, Cancelled };
enum class ArtifactProvenance : uint8_t { Source, Derived, Authored, System };
// The model provider: the inference subsystem's own enumeration.
using InferenceProvider = inference::InferenceProviderId;
// The role of a stored workflow run message. Stored with underscores ("tool_use"); the JSON form
// inside request and result records ("tool-use") belongs to the record codecs.
enum class WorkflowMessageRole : uint8_t { User, Assistant, ToolUse, ToolResult };

PackageStatus parse_package_status(std::string_view text);
ProcessingStatus parse_processing_status(std::string_view text);
WorkflowRunStatus parse_workflow_run_status(std::string_view text);
ArtifactProvenance parse_artifact_provenance(std::string_view text);
InferenceProvider parse_inference_provider(std::string_view text);
WorkflowMessageRole parse_workflow_message_role(std::string_view text);

std::string_view to_text(PackageStatus value) noexcept;
std::string_view to_text(ProcessingStatus value) noexcept;
std::string_view to_text(WorkflowRunStatus value) noexcept;
std::string_view to_text(ArtifactProvenance value) noexcept;
// The provider's identifier ("azure-foundry").
std::string_view to_text(InferenceProvider value) noexcept;
std::string_view to_text(WorkflowMessageRole value) noexcept;

}  // namespace norva::sdk
