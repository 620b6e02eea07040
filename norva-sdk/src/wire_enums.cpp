#include "norva-sdk/src/wire_enums.hpp"

namespace norva::sdk {

const json::EnumDesc& enum_desc(const WorkflowMessageRole*) {
  static const json::EnumDesc d =
      json::enumeration("WorkflowMessageRole", {"user", "assistant", "tool-use", "tool-result"});
  return d;
}
const json::EnumDesc& enum_desc(const WorkflowRunStatus*) {
  static const json::EnumDesc d = json::enumeration(
      "WorkflowRunStatus", {"pending", "running", "paused", "completed", "error", "cancelled"});
  return d;
}
const json::EnumDesc& enum_desc(const SeamMerge*) {
  static const json::EnumDesc d = json::enumeration("SeamMerge", {"continuity", "label-equality"});
  return d;
}
const json::EnumDesc& enum_desc(const PackageStatus*) {
  static const json::EnumDesc d = json::enumeration(
      "PackageStatus", {"staging", "analyzing", "analyzed", "processing", "completed", "error"});
  return d;
}
const json::EnumDesc& enum_desc(const ChatHistoryMode*) {
  static const json::EnumDesc d = json::enumeration("ChatHistoryMode", {"chat", "voice"});
  return d;
}
const json::EnumDesc& enum_desc(const ProcessingStatus*) {
  static const json::EnumDesc d =
      json::enumeration("ProcessingStatus", {"pending", "processing", "ready", "error"});
  return d;
}
const json::EnumDesc& enum_desc(const MembershipKind*) {
  static const json::EnumDesc d = json::enumeration("MembershipKind", {"unknown", "existing", "joining"});
  return d;
}
const json::EnumDesc& enum_desc(const ConsentDecision*) {
  static const json::EnumDesc d = json::enumeration("ConsentDecision", {"accepted", "declined"});
  return d;
}
const json::EnumDesc& enum_desc(const TurnMode*) {
  static const json::EnumDesc d = json::enumeration("TurnMode", {"detected", "manual"});
  return d;
}
const json::EnumDesc& enum_desc(const ArtifactProvenance*) {
  static const json::EnumDesc d =
      json::enumeration("ArtifactProvenance", {"source", "derived", "authored", "system"});
  return d;
}
const json::EnumDesc& enum_desc(const BrowserResourceType*) {
  static const json::EnumDesc d =
      json::enumeration("BrowserResourceType", {"mainFrame", "subFrame", "download", "subresource"});
  return d;
}

}  // namespace norva::sdk
