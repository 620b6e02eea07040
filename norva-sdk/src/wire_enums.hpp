// The unit enumerations of the call records: closed sets of names that cross the JSON boundary
// as their wire names (case-sensitive, exactly as listed, no aliases or numeric forms). Each is
// read as a wire name or the one-member object form {"name":null} and written as its wire name;
// null is accepted only where a record declares the field optional.
//
// The five that the kit also stores as text (status.hpp) keep their stored names there; their
// wire names here are the same except WorkflowMessageRole ("tool-use" here, "tool_use" stored).
#pragma once

#include <cstdint>

#include "norva-json/src/record.hpp"
#include "norva-sdk/src/status.hpp"

namespace norva::sdk {

enum class SeamMerge : uint8_t { Continuity, LabelEquality };
enum class ChatHistoryMode : uint8_t { Chat, Voice };
enum class MembershipKind : uint8_t { Unknown, Existing, Joining };
enum class ConsentDecision : uint8_t { Accepted, Declined };
enum class TurnMode : uint8_t { Detected, Manual };
enum class BrowserResourceType : uint8_t { MainFrame, SubFrame, Download, Subresource };

const json::EnumDesc& enum_desc(const WorkflowMessageRole*);
const json::EnumDesc& enum_desc(const WorkflowRunStatus*);
const json::EnumDesc& enum_desc(const SeamMerge*);
const json::EnumDesc& enum_desc(const PackageStatus*);
const json::EnumDesc& enum_desc(const ChatHistoryMode*);
const json::EnumDesc& enum_desc(const ProcessingStatus*);
const json::EnumDesc& enum_desc(const MembershipKind*);
const json::EnumDesc& enum_desc(const ConsentDecision*);
const json::EnumDesc& enum_desc(const TurnMode*);
const json::EnumDesc& enum_desc(const ArtifactProvenance*);
const json::EnumDesc& enum_desc(const BrowserResourceType*);

}  // namespace norva::sdk
