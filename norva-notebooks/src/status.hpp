// The enumerations of the notebooks that the notebook file keeps as text: a notebook's status, a
// staged file's processing status, an artifact's provenance, a workflow run's status and a run
// message's role. They keep the kit's namespace, where every caller names them.
//
// Each parser matches the text byte for byte against the enumeration's names (case-sensitive,
// nothing trimmed, no aliases) and throws the kit error Contract when nothing matches, with the
// envelope code "types.invalid<Name>" and the enumeration's message around the rejected text
// ("invalid package status: Completed"). to_text gives the stored name back. The stored names
// are also the names in call records (enum_desc). The parsers keep no state; any thread may call
// them.
#pragma once

#include <cstdint>
#include <string_view>

namespace norva::json {
struct EnumDesc;
}

namespace norva::sdk {

// A notebook's status.
enum class PackageStatus : uint8_t { Staging, Analyzing, Analyzed, Processing, Completed, Error };
// A staged file's processing status.
enum class ProcessingStatus : uint8_t { Pending, Processing, Ready, Error };
enum class ArtifactProvenance : uint8_t { Source, Derived, Authored, System };
// A workflow run's status; a run is active while "pending" or "running".
enum class WorkflowRunStatus : uint8_t { Pending, Running, Paused, Completed, Error, Cancelled };
// The role of a run step's message. Its parser reads the stored texts: the hyphen form of the
// JSON records ("tool-use", "tool-result"), which the notebook file's run-message records write,
// and the underscore form ("tool_use", "tool_result"), which to_text gives; so this enumeration
// has no enum_desc.
enum class WorkflowMessageRole : uint8_t { User, Assistant, ToolUse, ToolResult };

PackageStatus parse_package_status(std::string_view text);
ProcessingStatus parse_processing_status(std::string_view text);
ArtifactProvenance parse_artifact_provenance(std::string_view text);
WorkflowRunStatus parse_workflow_run_status(std::string_view text);
WorkflowMessageRole parse_workflow_message_role(std::string_view text);

std::string_view to_text(PackageStatus value) noexcept;
std::string_view to_text(ProcessingStatus value) noexcept;
std::string_view to_text(ArtifactProvenance value) noexcept;
std::string_view to_text(WorkflowRunStatus value) noexcept;
std::string_view to_text(WorkflowMessageRole value) noexcept;

const json::EnumDesc& enum_desc(const PackageStatus*);
const json::EnumDesc& enum_desc(const ProcessingStatus*);
const json::EnumDesc& enum_desc(const ArtifactProvenance*);
const json::EnumDesc& enum_desc(const WorkflowRunStatus*);

}  // namespace norva::sdk
